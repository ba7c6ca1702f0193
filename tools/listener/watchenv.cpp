// SPDX-License-Identifier: BSD-2-Clause
#include "listener/watchenv.h"

#include <sys/stat.h>

#include <cstdlib>

namespace listener {

// Settles which watch and console variables a node's process inherits, changing that process's own
// environment just before it becomes velnode.
bool SharedConsole(const std::string& value, bool isDirectory) {
  return !value.empty() && !isDirectory && value.find("%N") == std::string::npos;
}

void NodeWatchEnvironment(const std::string& watchDir) {
  if (!watchDir.empty()) setenv("VELMORA_WATCH_DIR", watchDir.c_str(), 1);
  const char* console = std::getenv("VELMORA_CONSOLE");
  if (console == nullptr) return;
  struct stat st;
  // A path that cannot be examined counts as no directory, so without %N it is removed.
  const bool isDirectory = stat(console, &st) == 0 && S_ISDIR(st.st_mode);
  // Every caller's screen interleaved on one terminal helps nobody.
  if (SharedConsole(console, isDirectory)) unsetenv("VELMORA_CONSOLE");
}

}  // namespace listener
