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
#include <string>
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
// the rest is skipped. Reads the whole file at Open (files here are small),
// so reading never fails after a successful Open.
class TextReader {
 public:
  static constexpr size_t kMaxLine = 255;

  // Opens for reading; false with Error() set when it cannot be opened.
  bool Open(const std::string& dosName);
  // Reads from bytes already in memory (tests, fuzzing).
  void OpenBytes(std::string bytes);
  int Error() const { return error_; }
  bool IsOpen() const { return open_; }
  void Close();

  // Pascal's Eof: true when no character is left before the end or Ctrl-Z.
  bool Eof() const;
  // Reads the next line (empty at Eof). Returns false only when already at Eof.
  bool ReadLine(std::string& line);
  // Reads a line but keeps up to `maxLen` characters (for callers that need
  // more than 255, such as drop-file rewrites that keep lines whole).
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
  std::string data_;
  size_t pos_ = 0;
  size_t end_ = 0;  // position of Ctrl-Z or data_.size()
  bool open_ = false;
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
// missing. On failure the old file is left as it was.
bool Rewrite(const std::string& dosName, const std::string& bytes, int* error);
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
