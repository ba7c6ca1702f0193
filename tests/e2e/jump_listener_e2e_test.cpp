// vellisten as built, with a stand-in for the node runner that reports what
// it was given over the connection and then echoes the caller's bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "support/pty_runner.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;

const std::string kCharacterMode = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03";

// Says which node, line, configuration and drop file it got, then echoes.
const char* kStandIn = R"SH(#!/bin/sh
fd=${VELMORA_LINE#fd:}; fd=${fd%,telnet}
{
  printf 'cfg=%s type=%s line=%s dir=%s\n' "$1" "$(head -n 1 "$1" | tr -d '\r')" \
    "$VELMORA_LINE" "$(pwd)"
  for f in DOOR32.SYS DOOR.SYS; do
    [ -e "node/$f" ] && printf '%s:%s\n' "$f" "$(tr '\r\n' '|~' < "node/$f")"
  done
  printf 'ready\n'
} >&$fd
exec cat <&$fd >&$fd
)SH";

class Connection {
 public:
  explicit Connection(int port, const char* address = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &addr.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() { Close(); }
  bool Connected() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Send(const std::string& bytes) {
    return fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until `needle` has arrived or `ms` passed.
  bool WaitFor(const std::string& needle, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (received_.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
    }
    return true;
  }
  // Reads until the other side closes, or `ms` passed.
  bool WaitClosed(int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return true;
      received_.append(buf, static_cast<size_t>(n));
    }
  }
  const std::string& Received() const { return received_; }

 private:
  bool ReadSome(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    received_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string received_;
};

class ListenerE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    templ_.Write("Velmora.cfg", "TRIBBS\r\nnode\r\nLoopback BBS\r\nSysop\r\n0\r\n");
    templ_.Write("node/nwork/callers.log", "");
    work_.Write("velnode.sh", kStandIn);
    fs::permissions(work_ / "velnode.sh", fs::perms::owner_all);
    fs::create_directories(work_ / "scratch");
  }

  // Starts vellisten on a free port; the port, or 0.
  int Start(const std::vector<std::string>& extra = {}) {
    PtyOptions options;
    options.args = {"--port", "0", "--template", templ_.Path(), "--velnode", work_ / "velnode.sh",
                    "--scratch", work_ / "scratch"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    if (!listener_.Start(BuiltProgram("vellisten"), options)) return 0;
    if (!listener_.WaitFor("listening on 127.0.0.1:", 10000)) return 0;
    listener_.WaitFor("\n", 2000, listener_.Output().find("listening on"));
    std::smatch m;
    const std::string& out = listener_.Output();
    if (!std::regex_search(out, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) return 0;
    return std::stoi(m[1]);
  }

  int ScratchEntries() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(work_ / "scratch")) ++n;
    return n;
  }

  ScratchDir templ_, work_;
  PtyRunner listener_;
};

TEST_F(ListenerE2e, EachCallerGetsCharacterModeAndANodeOfItsOwn) {
  const int port = Start();
  ASSERT_NE(port, 0) << listener_.Output();

  Connection one(port), two(port);
  ASSERT_TRUE(one.Connected() && two.Connected());
  ASSERT_TRUE(one.WaitFor("ready\n")) << one.Received();
  ASSERT_TRUE(two.WaitFor("ready\n")) << two.Received();

  for (Connection* c : {&one, &two}) {
    const std::string& got = c->Received();
    EXPECT_EQ(got.rfind(kCharacterMode, 0), 0u);  // before anything else
    EXPECT_NE(got.find("cfg=Velmora.cfg type=DOOR32 line=fd:"), std::string::npos) << got;
    EXPECT_TRUE(std::regex_search(got, std::regex(",telnet dir=.*/scratch/vellisten-node[12]-")))
        << got;
    // The socket named in DOOR32.SYS is the one the line names.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(got, m, std::regex(R"(line=fd:(\d+),telnet)")));
    EXPECT_NE(got.find("DOOR32.SYS:2|~" + m[1].str() + "|~38400|~"), std::string::npos) << got;
  }
  EXPECT_NE(one.Received().find("|~60|~1|~1|~"), std::string::npos);  // minutes, ANSI, node 1
  EXPECT_NE(two.Received().find("|~60|~1|~2|~"), std::string::npos);  // node 2
  EXPECT_EQ(ScratchEntries(), 2);

  // The line carries bytes both ways, FFh included (the stand-in echoes).
  ASSERT_TRUE(one.Send("abc\xff\xff"));
  EXPECT_TRUE(one.WaitFor("abc\xff\xff"));

  // A caller who hangs up frees the node and its directory.
  one.Close();
  ASSERT_TRUE(listener_.WaitFor("node 1: caller gone", 10000)) << listener_.Output();
  EXPECT_EQ(ScratchEntries(), 1);

  Connection three(port);
  ASSERT_TRUE(three.WaitFor("ready\n"));
  EXPECT_NE(three.Received().find("|~60|~1|~1|~"), std::string::npos);  // node 1 again

  listener_.Signal(SIGTERM);
  EXPECT_EQ(listener_.WaitExit(15000), 0) << listener_.Output();
  EXPECT_TRUE(two.WaitClosed());
  EXPECT_TRUE(three.WaitClosed());
  EXPECT_EQ(ScratchEntries(), 0);
}

TEST_F(ListenerE2e, DoorSysOnRequest) {
  const int port = Start({"--drop", "DOORSYS", "--name", "Ada Lovelace", "--minutes", "33"});
  ASSERT_NE(port, 0) << listener_.Output();
  Connection c(port);
  ASSERT_TRUE(c.WaitFor("ready\n")) << c.Received();
  EXPECT_NE(c.Received().find("type=GAP "), std::string::npos) << c.Received();
  EXPECT_NE(c.Received().find("DOOR.SYS:COM1:|~38400|~8|~1|~"), std::string::npos);
  EXPECT_NE(c.Received().find("|~Ada Lovelace|~"), std::string::npos);
  EXPECT_NE(c.Received().find("|~33|~GR|~"), std::string::npos);
  listener_.Signal(SIGINT);
  EXPECT_EQ(listener_.WaitExit(15000), 0);
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(ScratchEntries(), 0);
}

TEST_F(ListenerE2e, LoopbackOnlyAndBusyNodes) {
  const int port = Start({"--nodes", "1"});
  ASSERT_NE(port, 0) << listener_.Output();
  // Bound to 127.0.0.1 itself, not to every address of the machine.
  EXPECT_FALSE(Connection(port, "127.0.0.2").Connected());

  Connection first(port);
  ASSERT_TRUE(first.WaitFor("ready\n"));
  Connection second(port);
  EXPECT_TRUE(second.WaitClosed());
  EXPECT_NE(second.Received().find("All nodes are busy"), std::string::npos);
  EXPECT_EQ(ScratchEntries(), 1);
  listener_.Signal(SIGTERM);
  EXPECT_EQ(listener_.WaitExit(15000), 0);
}

TEST_F(ListenerE2e, RefusesATemplateWhoseNodeDirectoryLeavesIt) {
  templ_.Write("Velmora.cfg", "TRIBBS\r\n..\\elsewhere\r\n");
  PtyOptions options;
  options.args = {"--port", "0", "--template", templ_.Path()};
  ASSERT_TRUE(listener_.Start(BuiltProgram("vellisten"), options));
  EXPECT_EQ(listener_.WaitExit(10000), 2);
  EXPECT_NE(listener_.Output().find("line 2"), std::string::npos);
}

}  // namespace
