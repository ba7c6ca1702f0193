// SPDX-License-Identifier: BSD-2-Clause
// The node runner's console socket with clients that read slowly or not at
// all: what velnode tells them waits for room instead of costing the client.
#include "runner/nodewatch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/watch.h"
#include "platform/watchproto.h"
#include "platform/watchsock.h"
#include "support/scratch_dir.h"

namespace {

using host::watch::Msg;

// A small send buffer fills after a message or two: the client that does
// not read is then one the node cannot write to.
constexpr int kSmallBuffer = 4096;

// What a client read, message by message, until its end or a time-out.
struct Received {
  std::vector<std::pair<Msg, std::string>> messages;
  bool broken = false;
  bool ended = false;  // the node closed the connection
};

Received ReadAll(int fd, size_t stopAfter = 0, const std::string& touch = "") {
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Received r;
  host::watch::Reader reader;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      r.ended = n == 0;
      break;
    }
    reader.Feed(buffer, size_t(n));
    Msg type;
    std::string payload;
    while (reader.Next(type, payload)) {
      r.messages.emplace_back(type, payload);
      if (r.messages.size() == stopAfter && !touch.empty()) std::ofstream{touch};
    }
    if (reader.Broken()) {
      r.broken = true;
      break;
    }
  }
  return r;
}

std::pair<Msg, std::string> Running(const std::string& command) {
  return {Msg::kEvent, std::string(1, char(host::watch::Event::kDoorRunning)) + command};
}

class NodeWatchTest : public ::testing::Test {
 protected:
  NodeWatchTest() : watchDir_("VELMORA_WATCH_DIR", dir_ / "watch") {
    ok_ = watch_.Open("3", [this](const std::string& text) { logged_ += text + "\n"; });
  }
  ~NodeWatchTest() override {
    for (int fd : clients_) ::close(fd);
  }

  // Clients handed back by a door, as the door does at a hand-off; the
  // client's end of each, whose node end has a send buffer of `buffers[i]`
  // bytes (0: the system's).
  std::vector<int> HandBack(const std::vector<int>& buffers) {
    watch_.BeforeDoor();
    const std::vector<int> handed = host::DescriptorList(host::GetEnv(host::kWatchFdsVariable));
    std::vector<int> ends;
    if (handed.size() != 2) return ends;
    for (int size : buffers) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return ends;
      if (size > 0) ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      host::SendDescriptor(handed[1], pair[0], "w");
      ::close(pair[0]);
      ends.push_back(pair[1]);
      clients_.push_back(pair[1]);
    }
    watch_.AfterDoor();
    return ends;
  }

  testsupport::ScratchDir dir_;
  testsupport::ScopedEnv watchDir_;
  runner::NodeWatch watch_;
  bool ok_ = false;
  std::string logged_;
  std::vector<int> clients_;
};

// The client stops reading while velnode tells it of several doors, then
// reads while the last one runs: it gets every message whole and in order,
// while the door runs and not only after it, and then the end of the call.
TEST_F(NodeWatchTest, AClientThatStopsReadingGetsEveryMessageOnceItReads) {
  ASSERT_TRUE(ok_) << logged_;
  const std::vector<int> client = HandBack({kSmallBuffer});
  ASSERT_EQ(client.size(), 1u);
  ASSERT_EQ(watch_.Held(), 1u);
  std::vector<std::pair<Msg, std::string>> want;
  for (int i = 0; i < 6; ++i) {
    const std::string command = "door" + std::to_string(i) + " " + std::string(3000, char('a' + i));
    watch_.DoorRunning(command);
    want.push_back(Running(command));
  }
  EXPECT_EQ(watch_.Held(), 1u) << logged_;

  // The last door ends only once the client has had all seven messages.
  const std::string done = dir_ / "done";
  const std::string last = "for i in $(seq 100); do [ -e " + done + " ] && exit 0; sleep 0.05; done; exit 1";
  want.push_back(Running(last));
  Received got;
  std::thread reader([&] { got = ReadAll(client[0], want.size(), done); });
  runner::NodeHooks hooks;
  hooks.runProgram = [](const std::vector<std::string>&) { return 0; };
  hooks.runCommand = [](const std::string& line) { return host::RunCommandLine(line); };
  runner::WatchDoorStarts(hooks, watch_);
  EXPECT_EQ(hooks.runCommand(last), 0) << "the waiting messages did not go while the door ran";
  watch_.Finish("the call ended while a door of the menus ran");
  reader.join();

  want.push_back({Msg::kEnd, "the call ended while a door of the menus ran"});
  EXPECT_FALSE(got.broken);
  EXPECT_TRUE(got.ended);
  EXPECT_TRUE(got.messages == want) << got.messages.size() << " messages";
  EXPECT_EQ(logged_, "");
}

// A client that lets more than the bound wait is let go, with a log line,
// and one with messages still waiting at the door's start is let go after
// a moment rather than handed on in the middle of a message; a client that
// reads keeps everything and is handed on.
TEST_F(NodeWatchTest, AClientThatTakesNothingIsLetGoAndTheOthersKeepTheirs) {
  ASSERT_TRUE(ok_) << logged_;
  const std::vector<int> client = HandBack({kSmallBuffer, 0, kSmallBuffer});
  ASSERT_EQ(client.size(), 3u);
  ASSERT_EQ(watch_.Held(), 3u);
  // Past the bound for the first: it never reads.
  std::vector<std::pair<Msg, std::string>> want;
  const size_t count = host::Outbox::kMaxWords / 3000 + 8;
  for (size_t i = 0; i < count; ++i) {
    const std::string command = "door" + std::to_string(i) + " " + std::string(3000, 'x');
    watch_.DoorRunning(command);
    want.push_back(Running(command));
    // The third reads as it goes, up to a point, then stops.
    if (i <= 14) {
      char buffer[65536];
      while (::recv(client[2], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
      }
    }
    if (i == 3) {
      ASSERT_EQ(watch_.Held(), 3u) << logged_;
    }
  }
  EXPECT_EQ(watch_.Held(), 2u);
  EXPECT_NE(logged_.find("console client dropped: it takes no messages"), std::string::npos) << logged_;

  watch_.BeforeDoor();
  EXPECT_EQ(watch_.Held(), 1u);
  EXPECT_NE(logged_.find("console client let go at the door's start"), std::string::npos) << logged_;
  EXPECT_EQ(host::DescriptorList(host::GetEnv(host::kWatchWatchersVariable)).size(), 1u);
  // A door that hands nothing back: the node's copy goes, and the one that
  // was handed on has had every message, whole.
  watch_.AfterDoor();
  const Received got = ReadAll(client[1]);
  EXPECT_FALSE(got.broken);
  EXPECT_TRUE(got.ended);
  EXPECT_TRUE(got.messages == want) << got.messages.size() << " of " << want.size();
}

}  // namespace
