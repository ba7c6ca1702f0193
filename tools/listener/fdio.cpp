// SPDX-License-Identifier: BSD-2-Clause
#include "listener/fdio.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace listener {

// Moves bytes over descriptors in spite of signals and short writes. WriteAll has no deadline of
// its own; on a socket prepared by LimitCallerWrites, a stalled write fails and ends it with
// false, when part of the bytes may already be gone.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

long ReadBefore(int fd, char* buf, size_t size, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out afresh on each turn, so signals cannot stretch the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Less than a millisecond rounds down to 0 and counts as passed; a negative timeout would make
    // poll wait without end.
    if (left <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    const ssize_t n = read(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void LimitCallerWrites(int sock) {
  const timeval silent{std::chrono::seconds(kCallerSilentFor).count(), 0};
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &silent, sizeof silent);
}

}  // namespace listener
