// SPDX-License-Identifier: BSD-2-Clause
// What the DOS file code shares between its parts (names, text reading,
// rewriting); nothing outside src/platform/dosfile*, textreader and rewrite
// uses it.
#pragma once

#include <cstddef>
#include <string>

namespace dos::detail {

// The door's own change of a directory entry (`path` renamed into place
// when `present`, removed when not), brought into the listings a
// ListingScope keeps, so that its later lookups see it.
void NoteEntry(const std::string& path, bool present);
bool IsDirectory(const std::string& path);
// `dir` and `name` joined by one "/".
std::string Join(const std::string& dir, const std::string& name);
// The DOS error for an errno, as a read or a write failure.
int ErrnoToDos(int err, bool writing);
// Sets `*error` when `error` is given.
void SetError(int* error, int value);
// Writes all `n` bytes, again after a signal; a file-size limit fails the
// write (errno EFBIG) instead of ending the program.
bool WriteAllFd(int fd, const char* data, size_t n);
// Opens an existing regular file (a FIFO or device is refused with
// kAccessDenied); -1 with `*error` set.
int OpenRegular(const std::string& dosName, int flags, int* error);
// True for the errors of a file that cannot be opened (as against a read
// that failed once it was open).
bool IsOpenError(int dosError);

}  // namespace dos::detail
