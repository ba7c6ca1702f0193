// SPDX-License-Identifier: BSD-2-Clause
// Tests on descriptors: one a BBS says it left open for the door (the socket
// named in DOOR32.SYS), before the door trusts it as the caller's line, and
// whether two are the same file (the caller's line on standard error); and a
// whole write of a report line to one.
#pragma once

#include <string>

namespace host {

// True when `fd` is an open descriptor of this process.
bool DescriptorIsOpen(int fd);
// True when `fd` is open on a regular file: no caller can be on it.
bool DescriptorIsRegularFile(int fd);
// True when both are open on the same file.
bool SameFile(int a, int b);
// Writes all of `bytes`, again after a signal; false when the descriptor fails.
bool WriteAll(int fd, const std::string& bytes);

}  // namespace host
