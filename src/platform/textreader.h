// SPDX-License-Identifier: BSD-2-Clause
// DOS text files, read a window at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dosfile.h"

namespace dos {

// A DOS text file read line by line: a line ends at CR LF, a lone CR or a
// lone LF; Ctrl-Z ends the file; a line keeps its first 255 characters and
// the rest is skipped. The file is read in windows of a fixed size, never
// whole, so a reader that stops early reads no further and a file of any
// size costs one window of memory. A read that fails after the open ends the
// text there and is kept in Failed() and Error().
class TextReader {
 public:
  static constexpr size_t kMaxLine = 255;
  static constexpr size_t kWindow = 64 * 1024;

  // `window` is the size of each read (tests use small ones).
  explicit TextReader(size_t window = kWindow);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Opens for reading; false with Error() set when it cannot be opened.
  bool Open(const std::string& dosName);
  // As Open, for reading and writing: one open both checks that the file
  // may be written and reads it.
  bool OpenReadWrite(const std::string& dosName);
  // Reads from bytes already in memory (tests, fuzzing).
  void OpenBytes(std::string bytes);
  int Error() const { return error_; }
  bool IsOpen() const { return open_; }
  // True when a read failed after the open (the text ended there).
  bool Failed() const { return failed_; }
  void Close();

  // Pascal's Eof: true when no character is left before the end or Ctrl-Z.
  bool Eof();
  // Reads the next line (empty at Eof). Returns false only when already at Eof.
  bool ReadLine(std::string& line);
  // As ReadLine, without a copy: the view stays valid until the next call on
  // this reader.
  bool ReadLineView(std::string_view& line);
  // The bytes of the current window not read yet (the next one read in
  // when none are left; empty at the end of the text), for a reader of
  // whole lines that takes them without a call per line. The view stays
  // valid until the next call on this reader.
  std::string_view Window();
  // Marks the first `n` bytes of Window() read; they must end just after a
  // line end whose CR LF, if any, is whole.
  void Consume(size_t n) { pos_ += n; }
  // Reads a line but keeps up to `maxLen` characters (for callers that need
  // more than 255).
  bool ReadLineLong(std::string& line, size_t maxLen);
  // Pascal's Read(f, n) followed by ReadLn: blanks and line ends are skipped,
  // the token ends at a blank or control character, the rest of its line is
  // skipped. At Eof gives 0 and true. A token that is not an optionally
  // signed decimal number gives false (a read error, reported by the caller).
  // The value keeps 32 bits (wrapping); callers cut to 16 where they must.
  bool ReadNumber(int32_t& value);
  // True when the last ReadNumber's digits did not fit in 32 signed bits
  // (the value then holds the wrapped low 32 bits).
  bool Overflowed() const { return overflowed_; }
  // Skips one line.
  void SkipLine();

 private:
  bool OpenWith(const std::string& dosName, int flags);
  // Makes at least one byte available; false at the end of the text.
  bool Ensure();
  // Reads the next window once the current one is used up.
  bool Fill();
  bool NextLine(size_t maxLen, std::string_view& line);

  // Sized at the first read: a small file gets no more than its size, so
  // the many short files of a start-up cost no large buffers.
  std::unique_ptr<char[]> buf_;
  size_t capacity_ = 0;
  size_t window_;
  uint64_t sizeHint_ = 0;  // the file's size at the open; 0 unknown
  size_t pos_ = 0;
  size_t len_ = 0;
  // Where the next CR and LF of the window lie (len_ when it holds none),
  // so a file with only one kind of line end is not searched again for the
  // other at every line.
  size_t nextCr_ = 0;
  size_t nextLf_ = 0;
  bool skipLf_ = false;  // a CR ended the window's last line: a leading LF belongs to it
  bool atEnd_ = false;   // nothing more to read (the end of the file or Ctrl-Z)
  int fd_ = -1;
  std::string bytes_;  // the source of OpenBytes
  size_t bytesPos_ = 0;
  std::string scratch_;  // a line that crossed a window edge
  bool open_ = false;
  bool failed_ = false;
  bool overflowed_ = false;
  int error_ = kOk;
};

// Where line `lineNumber` (from 1) of a text file lies, its line end left
// out; lines are counted up to Ctrl-Z. False with *error kOk when the file
// has fewer lines. Reads no further than that line.
bool FindTextLine(const std::string& dosName, int lineNumber, uint64_t* start, uint64_t* stop,
                  int* error);

}  // namespace dos
