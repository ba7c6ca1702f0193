// SPDX-License-Identifier: BSD-2-Clause
// The blocking wait of a program run: poll on the keyboard, the caller's
// line and the signal pipe, never a spin.
#include <poll.h>

#include <cerrno>

#include "platform/host.h"

namespace host {
namespace {

int Bound(int maxMs, int otherMs) {
  if (otherMs < 0) return maxMs;
  if (maxMs < 0) return otherMs;
  return otherMs < maxMs ? otherMs : maxMs;
}

}  // namespace

void PollWaiter::Wait(int maxMs) {
  Host& h = TheHost();
  if (h.beforeWait != nullptr) {
    // Handing over the last output may be what finds the caller gone; the
    // line then leaves the poll set, so the caller must look at carrier now
    // rather than after the whole time-out.
    const bool lineLive = h.line != nullptr && h.line->PollFd() >= 0;
    h.beforeWait();
    if (lineLive && h.line != nullptr && h.line->PollFd() < 0) return;
  }
  if (h.renderer != nullptr) h.renderer->Flush(h.screen);
  if (h.keyboard != nullptr && h.keyboard->KeyWaiting()) return;

  struct pollfd fds[3];
  int n = 0, sigAt = -1, keyAt = -1, lineAt = -1;
  if (SignalFd() >= 0) {
    sigAt = n;
    fds[n++] = {SignalFd(), POLLIN, 0};
  }
  if (h.keyboard != nullptr && h.keyboard->PollFd() >= 0) {
    keyAt = n;
    fds[n++] = {h.keyboard->PollFd(), POLLIN, 0};
  }
  if (h.line != nullptr && h.line->PollFd() >= 0) {
    lineAt = n;
    fds[n++] = {h.line->PollFd(), POLLIN, 0};
  }
  int timeout = maxMs < 0 ? -1 : maxMs;
  // A held ESC needs an answer when its delay runs out, input or not.
  if (h.keyboard != nullptr) timeout = Bound(timeout, h.keyboard->TimeoutMs());
  int r = ::poll(fds, nfds_t(n), timeout);
  if (r < 0) return;  // EINTR: a signal; the caller looks at it
  if (sigAt >= 0 && fds[sigAt].revents != 0) DrainSignalFd();
  // Let the sources notice an end of input or a hang-up now, so that a dead
  // descriptor leaves the poll set instead of waking every wait.
  if (keyAt >= 0 && fds[keyAt].revents != 0) h.keyboard->KeyWaiting();
  if (lineAt >= 0 && (fds[lineAt].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) h.line->Carrier();
  if (r == 0 && h.keyboard != nullptr) h.keyboard->KeyWaiting();
}

void PollWaiter::WaitWritable(int maxMs) {
  Host& h = TheHost();
  // A send may wait long for a slow caller; the sysop sees the picture and
  // his keys wake the wait.
  if (h.renderer != nullptr) h.renderer->Flush(h.screen);
  if (h.keyboard != nullptr && h.keyboard->KeyWaiting()) return;
  struct pollfd fds[3];
  int n = 0, sigAt = -1, keyAt = -1, lineAt = -1;
  if (SignalFd() >= 0) {
    sigAt = n;
    fds[n++] = {SignalFd(), POLLIN, 0};
  }
  if (h.keyboard != nullptr && h.keyboard->PollFd() >= 0) {
    keyAt = n;
    fds[n++] = {h.keyboard->PollFd(), POLLIN, 0};
  }
  if (h.line != nullptr && h.line->WriteFd() >= 0) {
    lineAt = n;
    fds[n++] = {h.line->WriteFd(), POLLOUT, 0};
  }
  int timeout = maxMs < 0 ? -1 : maxMs;
  if (h.keyboard != nullptr) timeout = Bound(timeout, h.keyboard->TimeoutMs());
  int r = ::poll(fds, nfds_t(n), timeout);
  if (r < 0) return;
  if (sigAt >= 0 && fds[sigAt].revents != 0) DrainSignalFd();
  if (keyAt >= 0 && fds[keyAt].revents != 0) h.keyboard->KeyWaiting();
  if (lineAt >= 0 && (fds[lineAt].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) h.line->Carrier();
  if (r == 0 && h.keyboard != nullptr) h.keyboard->KeyWaiting();
}

}  // namespace host
