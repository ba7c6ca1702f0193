// SPDX-License-Identifier: BSD-2-Clause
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

// While one lives, each directory is listed once for all the DOS-name
// lookups in it, instead of a look and a scan per name that has no exact
// match: for one operation's lookups (a screen's candidates, a hand-off)
// while nothing but the door changes the directories. The door's own
// renames and removals (Rewrite, Remove, RemoveDeadTemporaries) are kept
// in the listings; DirectoryEntries answers from them. Nested scopes share
// the listings.
class ListingScope {
 public:
  ListingScope();
  ~ListingScope();
  ListingScope(const ListingScope&) = delete;
  ListingScope& operator=(const ListingScope&) = delete;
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

// Reads record `index` (from 0) of `size` bytes; false with `*error` set on
// failure. A file too short for the record gives kReadFault.
bool ReadRecord(const std::string& dosName, size_t size, size_t index, std::vector<uint8_t>& out,
                int* error);

// True when both names resolve to one existing file.
bool SameFile(const std::string& dosNameA, const std::string& dosNameB);

// Little-endian access to record bytes; never cast a struct over a record.
int16_t GetLe16(const std::vector<uint8_t>& rec, size_t offset);
void PutLe16(std::vector<uint8_t>& rec, size_t offset, int16_t value);
int16_t GetLe16(const std::string& rec, size_t offset);
void PutLe16(std::string& rec, size_t offset, int16_t value);

// Current directory, for the shell's save and restore. Empty on failure.
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& hostPath);

}  // namespace dos
