// Tests on a descriptor a BBS says it left open for the door (the socket
// named in DOOR32.SYS), before the door trusts it as the caller's line.
#pragma once

namespace host {

// True when `fd` is an open descriptor of this process.
bool DescriptorIsOpen(int fd);
// True when `fd` is open on a regular file: no caller can be on it.
bool DescriptorIsRegularFile(int fd);

}  // namespace host
