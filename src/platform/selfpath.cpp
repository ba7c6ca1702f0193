// SPDX-License-Identifier: BSD-2-Clause
#include "platform/selfpath.h"

#include <unistd.h>

#include <climits>

namespace host {

// Reads the link to the running executable and cuts the path at its last slash.
std::string SelfDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink truncates silently, so a completely filled buffer counts as failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // "/prog" gives "/", since empty means failure.
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace host
