// SPDX-License-Identifier: BSD-2-Clause
#include "listener/report.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace listener {

namespace {

// Reports standard output could not take at once since the last one it
// took; the next that gets through says how many.
long gDropped = 0;
// A report cut by a short write: the next starts on a line of its own.
bool gCut = false;

}  // namespace

void Report(const std::string& text) {
  std::string line = "vellisten: " + text + "\n";
  if (gDropped > 0)
    line = "vellisten: " + std::to_string(gDropped) +
           " report line(s) dropped: standard output could not take them at once\n" + line;
  if (gCut) line = "\n" + line;
  // A pipe nobody reads (a pager left open, a supervisor that does not
  // read) must never hold the accept loop: a report that cannot be written
  // at once is dropped. A free pipe buffer takes a short line whole.
  pollfd p{1, POLLOUT, 0};
  ssize_t n = -1;
  if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
    while ((n = write(1, line.data(), line.size())) < 0 && errno == EINTR) {
    }
  }
  if (n == static_cast<ssize_t>(line.size())) {
    gDropped = 0;
    gCut = false;
    return;
  }
  ++gDropped;
  if (n > 0) gCut = true;
}

}  // namespace listener
