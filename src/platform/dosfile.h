// DOS file names and files on a Linux host.
//
// Every name the door builds is a DOS name ("C:\BBS\NODE1\nwork\doors.tmp",
// "Vetemp.tmp", "\door.sys"). It is translated once: "\" becomes "/", a drive
// "X:" maps to $VELMORA_DRIVE_X, and each component is matched against the
// directory ignoring ASCII case (an exact match wins, else the first match in
// sorted order). Errors are DOS error codes so that the fatal I/O stop can
// end with them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

enum Error : int {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kAccessDenied = 5,  // also read-only file system, a directory where a file was wanted
  kReadFault = 100,   // read past the end of a record file, any other read failure
  kWriteFault = 101,  // write failure, disk full included
};

// The words for one of the codes above in a report; `other` for any other.
inline const char* ErrorName(int code, const char* other) {
  switch (code) {
    case kFileNotFound:
      return "file not found";
    case kPathNotFound:
      return "path not found";
    case kAccessDenied:
      return "access denied";
    case kReadFault:
      return "read fault";
    case kWriteFault:
      return "write fault";
    default:
      return other;
  }
}

// Host path for a DOS name. For an existing file the matching entry; for a
// file to be created the existing case-insensitive match or, failing that,
// the last component as built. `error` is set to kPathNotFound when a
// directory component is missing, kFileNotFound when (for !forCreate) the
// last component is missing.
std::string Resolve(const std::string& dosName, bool forCreate, int* error);

// The name as the file system spells it, for messages to the sysop: the
// host path it resolves to (absolute), or, where a directory is missing,
// the name with "\" turned into "/".
std::string HostSpelling(const std::string& dosName);
// The names of the entries of a DOS directory ("" or "." is the working
// directory), sorted; empty when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& dosDir);

// True when the name resolves to an existing regular file.
bool Exists(const std::string& dosName);
// True when the file exists and can be opened for reading and writing.
bool CanOpenReadWrite(const std::string& dosName);
// True when the file can be opened for reading.
bool CanOpenRead(const std::string& dosName);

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

// Whole-file access. Each returns false with `*error` set on failure.
bool ReadAll(const std::string& dosName, std::string& out, int* error);
// Reads record `index` (from 0) of `size` bytes. A file too short for the
// record gives kReadFault.
bool ReadRecord(const std::string& dosName, size_t size, size_t index, std::vector<uint8_t>& out,
                int* error);

// Writes the file so that no reader ever sees it truncated: the bytes go to
// a temporary file in the same directory, are synced, and the temporary is
// renamed over the old file, keeping its permission bits. The file is
// created (under an existing case-insensitive match, else as named) when
// missing. On failure the old file is left as it was. The directory is
// synced at once, or by the DirectorySyncs in force.
bool Rewrite(const std::string& dosName, const std::string& bytes, int* error);
// As Rewrite, with the new content made of the old file's bytes before
// `start`, then `replacement`, then the old bytes from `stop` on, copied in
// windows (the file may be of any size). A file that already holds
// `replacement` there passes the same checks and is left untouched: no
// write, sync or rename.
bool RewriteSpliced(const std::string& dosName, uint64_t start, uint64_t stop,
                    const std::string& replacement, int* error);
// As Rewrite, with the new content handed over piece by piece: `produce`
// calls its argument with each piece (false when the write failed) and
// returns false to give the rewrite up, leaving the old file as it was.
using RewriteSink = std::function<bool(std::string_view)>;
bool RewriteStreamed(const std::string& dosName,
                     const std::function<bool(const RewriteSink&)>& produce, int* error);
// True when both names resolve to one existing file.
bool SameFile(const std::string& dosNameA, const std::string& dosNameB);
// Where line `lineNumber` (from 1) of a text file lies, its line end left
// out; lines are counted up to Ctrl-Z. False with *error kOk when the file
// has fewer lines. Reads no further than that line.
bool FindTextLine(const std::string& dosName, int lineNumber, uint64_t* start, uint64_t* stop,
                  int* error);

// While one is alive, rewrites leave the sync of their directories to it,
// and each directory is synced once, at Sync() or at the end of the
// outermost one: an operation that rewrites several files in one directory
// pays one directory sync. Every file is still synced before its rename, so
// a crash leaves each file old or new, whole. Nested ones join the outermost.
class DirectorySyncs {
 public:
  DirectorySyncs();
  ~DirectorySyncs();
  DirectorySyncs(const DirectorySyncs&) = delete;
  DirectorySyncs& operator=(const DirectorySyncs&) = delete;
  // Syncs the directories gathered so far (a nested one those of the
  // outermost), for an operation that ends the program next.
  void Sync();

 private:
  bool outermost_;
  std::vector<std::string> dirs_;
  friend void SyncDirectoryOf(const std::string& dir);
};
// Syncs `dir` now, or leaves it to the DirectorySyncs in force.
void SyncDirectoryOf(const std::string& dir);

// Appends to an existing file; never creates it (kFileNotFound).
bool Append(const std::string& dosName, const std::string& bytes, int* error);
// Deletes the file.
bool Remove(const std::string& dosName, int* error);

// Little-endian access to record bytes; never cast a struct over a record.
int16_t GetLe16(const std::vector<uint8_t>& rec, size_t offset);
void PutLe16(std::vector<uint8_t>& rec, size_t offset, int16_t value);
int16_t GetLe16(const std::string& rec, size_t offset);
void PutLe16(std::string& rec, size_t offset, int16_t value);

// Current directory, for the shell's save and restore. Empty on failure.
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& hostPath);

}  // namespace dos
