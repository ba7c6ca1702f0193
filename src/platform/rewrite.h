// SPDX-License-Identifier: BSD-2-Clause
// Writing DOS files so that nothing is lost: a rewrite replaces a file whole
// or not at all, an append never leaves a cut line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dosfile.h"

namespace dos {

// Writes the file so that no reader ever sees it truncated: the bytes go to
// a temporary file in the same directory, are synced, and the temporary is
// renamed over the old file, keeping its permission bits. The file is
// created (under an existing case-insensitive match, else as named) when
// missing. On failure the old file is left as it was. The directory is
// synced at once, or by the DirectorySyncs in force.
bool Rewrite(const std::string& dosName, const std::string& bytes, int* error);
// As Rewrite without the syncs, for a file whose loss costs only work done
// again (its reader must take an empty or missing file for none): a reader
// still never sees it half-written, but a crash may leave it empty.
bool RewriteUnsynced(const std::string& dosName, const std::string& bytes, int* error);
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

// Removes the temporaries (".NAME.PID.N.tmp") that rewrites left in the DOS
// directory `dosDir` ("" is the working directory) when their process was
// killed before the rename: those whose process is gone and whose NAME
// `ours` accepts. The host paths removed, as HostSpelling gives them.
std::vector<std::string> RemoveDeadTemporaries(const std::string& dosDir,
                                               const std::function<bool(const std::string&)>& ours);

// Appends to an existing file; never creates it (kFileNotFound).
bool Append(const std::string& dosName, const std::string& bytes, int* error);
// The same in one open, with the bytes made once the file is open (`make` is
// not asked when it cannot be opened); `*opened` tells whether the open or
// the write failed.
bool Append(const std::string& dosName, const std::function<std::string()>& make, bool* opened,
            int* error);
// Deletes the file.
bool Remove(const std::string& dosName, int* error);

}  // namespace dos
