// SPDX-License-Identifier: BSD-2-Clause
// A write to a caller that must be done within a total time, whatever the
// caller takes of it meanwhile.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "listener/fdio.h"

namespace {

using std::chrono::milliseconds;

enum class Reader { kTakesAll, kTrickles, kStops, kGone };

TEST(ListenerWriteBefore, TheWholeWriteWithinItsTimeOrFalse) {
  struct Case {
    const char* name;
    Reader reader;
    bool done;
  };
  const std::vector<Case> cases = {
      {"a caller who takes all", Reader::kTakesAll, true},
      {"a byte now and then is not enough", Reader::kTrickles, false},
      {"a caller who stops reading", Reader::kStops, false},
      {"a caller who hung up", Reader::kGone, false},
  };
  const std::string bytes(4 << 20, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      char buf[65536];
      if (c.reader == Reader::kGone) {
        close(fds[1]);
        return;
      }
      // Bounded: the write gives up long before these turns are spent.
      for (int turn = 0; turn < 100000 && !stop; ++turn) {
        if (c.reader == Reader::kTakesAll) {
          if (read(fds[1], buf, sizeof buf) <= 0) break;
        } else if (c.reader == Reader::kTrickles) {
          if (read(fds[1], buf, 1) <= 0) break;
          std::this_thread::sleep_for(milliseconds(5));
        } else {
          std::this_thread::sleep_for(milliseconds(5));
        }
      }
    });
    if (c.reader == Reader::kGone) {
      // The close has happened before the write begins.
      reader.join();
    }
    const bool done = listener::WriteAllBefore(fds[0], bytes,
                                               std::chrono::steady_clock::now() + milliseconds(300));
    EXPECT_EQ(done, c.done);
    stop = true;
    close(fds[0]);
    if (reader.joinable()) reader.join();
    if (c.reader != Reader::kGone) close(fds[1]);
  }
}

}  // namespace
