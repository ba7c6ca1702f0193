// SPDX-License-Identifier: BSD-2-Clause
// What the door says about itself: `velmora --help` and `velmora --version`,
// and its answer to a command line it cannot take.
#pragma once

#include <string>

namespace door {

// What the command line asks before the door starts.
struct DoorInfo {
  std::string text;  // empty: the door runs
  int exitCode = 0;  // 0 for --help (-h) and --version; 2 for a usage error
  bool toStderr = false;
};

// --help (or -h) and --version as the first argument are answered, whatever
// follows; any other argument that starts with '-' is no configuration
// file's name but a mistake (`velmora --stdio Velmora.cfg`): the usage on
// standard error, exit code 2.
DoorInfo DoorCommandLine(int argc, char** argv);

}  // namespace door
