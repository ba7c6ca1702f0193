// SPDX-License-Identifier: BSD-2-Clause
// The drop file the listener writes for the door: DOOR32.SYS or DOOR.SYS.
#pragma once

#include <string>

namespace listener {

enum class DropType { kDoor32, kDoorSys };

struct Caller {
  std::string name, alias;
  int security = 0;
  int minutes = 0;
  int node = 1;
  int socketFd = -1;
  long record = 1;             // the caller's record number
  int rows = 24;               // the page length
  std::string speed = "38400";  // digits; never 0, which would mean a local caller
};

// The drop file's name, and the BBS type keyword that makes the door read it.
const char* DropFileName(DropType type);
const char* BbsKeyword(DropType type);
// The drop file's text, CR LF line ends.
std::string DropFileText(DropType type, const Caller& caller);

}  // namespace listener
