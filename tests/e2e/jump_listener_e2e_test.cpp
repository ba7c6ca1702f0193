// SPDX-License-Identifier: BSD-2-Clause
// vellisten as built, with a stand-in for the node runner that reports what
// it was given over the connection and then echoes the caller's bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>

#include "listener/websocket.h"
#include "support/listener_node.h"
#include "support/loopback_connection.h"
#include "support/pty_runner.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;
using testsupport::SourcePath;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kCharacterMode = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfd\x1f";

// Says which node, line, configuration and drop file it got, then echoes.
const char* kStandIn = R"SH(#!/bin/sh
fd=${VELMORA_LINE#fd:}; fd=${fd%%,*}
opts=
while [ "${1#--}" != "$1" ]; do opts="$opts $1"; shift; done
{
  printf 'opts=%s\n' "$opts"
  printf 'cfg=%s type=%s line=%s dir=%s\n' "$1" "$(head -n 1 "$1" | tr -d '\r')" \
    "$VELMORA_LINE" "$(pwd)"
  printf 'node=%s rows=%s\n' "$VELMORA_NODE" "${VELMORA_ROWS-unset}"
  for f in DOOR32.SYS DOOR.SYS; do
    [ -e "node/$f" ] && printf '%s:%s\n' "$f" "$(tr '\r\n' '|~' < "node/$f")"
  done
  printf 'ready\n'
} >&$fd
exec cat <&$fd >&$fd
)SH";

using Connection = testsupport::LoopbackConnection;

class ListenerE2e : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::WriteListenerNode(templ_, work_, kStandIn); }

  // Starts vellisten on a free port; the port, or 0.
  int Start(const std::vector<std::string>& extra = {}) {
    PtyOptions options;
    options.args = {"--port",     "0",
                    "--template", templ_.Path(),
                    "--velnode",  work_ / "velnode.sh",
                    "--scratch",  work_ / "scratch"};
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
    EXPECT_NE(got.find("opts= --new-call --stdio-doors\n"), std::string::npos) << got;
    EXPECT_NE(got.find("cfg=Velmora.cfg type=DOOR32 line=fd:"), std::string::npos) << got;
    EXPECT_TRUE(std::regex_search(got, std::regex(",telnet,auto dir=.*/scratch/vellisten-node[12]-")))
        << got;
    // The socket named in DOOR32.SYS is the one the line names.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(got, m, std::regex(R"(line=fd:(\d+),telnet)")));
    EXPECT_NE(got.find("DOOR32.SYS:2|~" + m[1].str() + "|~38400|~"), std::string::npos) << got;
  }
  EXPECT_NE(one.Received().find("|~60|~1|~1|~"), std::string::npos);  // minutes, ANSI, node 1
  EXPECT_NE(two.Received().find("|~60|~1|~2|~"), std::string::npos);  // node 2
  // The node number is in the environment too; a telnet caller's rows are
  // the door's own to read (NAWS on the line).
  EXPECT_NE(one.Received().find("node=1 rows=unset\n"), std::string::npos) << one.Received();
  EXPECT_NE(two.Received().find("node=2 rows=unset\n"), std::string::npos) << two.Received();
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

// A node that leaves a process of its group running after velnode ends
// keeps its number and directory until that process ends too: nothing is
// removed under it, and the next caller gets another node.
TEST_F(ListenerE2e, ANodeEndsWithTheLastProcessOfItsGroup) {
  const std::string release = work_ / "release";
  work_.Write("velnode.sh", "#!/bin/sh\n"
                            "fd=${VELMORA_LINE#fd:}; fd=${fd%%,*}\n"
                            "( eval \"exec $fd>&-\"; i=0\n"
                            "  while [ ! -e '" + release + "' ] && [ $i -lt 300 ]; do\n"
                            "    sleep 0.05; i=$((i+1)); done ) </dev/null >/dev/null 2>&1 &\n"
                            "printf 'ready\\n' >&$fd\n"
                            "exec cat <&$fd >&$fd\n");
  fs::permissions(work_ / "velnode.sh", fs::perms::owner_all);
  const int port = Start();
  ASSERT_NE(port, 0) << listener_.Output();
  {
    Connection one(port);
    ASSERT_TRUE(one.WaitFor("ready\n")) << one.Received();
    one.Close();
  }
  ASSERT_TRUE(listener_.WaitFor("node 1: velnode ended with 0", 10000)) << listener_.Output();
  EXPECT_EQ(listener_.Output().find("caller gone"), std::string::npos) << listener_.Output();
  EXPECT_EQ(ScratchEntries(), 1);
  Connection two(port);
  ASSERT_TRUE(two.WaitFor("ready\n")) << two.Received();
  EXPECT_TRUE(listener_.WaitFor("node 2: caller connected", 5000)) << listener_.Output();

  work_.Write("release", "");
  ASSERT_TRUE(listener_.WaitFor("node 1: caller gone", 10000)) << listener_.Output();
  EXPECT_EQ(ScratchEntries(), 1);  // the second caller's
  listener_.Signal(SIGTERM);
  EXPECT_EQ(listener_.WaitExit(15000), 0) << listener_.Output();
  EXPECT_TRUE(two.WaitClosed());
  EXPECT_EQ(ScratchEntries(), 0);
}

long StatusKiB(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  return -1;
}

int FirstChild(int pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  int child = -1;
  children >> child;
  return child;
}

// A configuration whose first line runs to 50 MB (a sparse run of NULs)
// costs the listener, and the session process that copies it for the
// node, no more than a window of memory over a small one. An RLogin caller:
// its session stays beside the node (a telnet caller's becomes velnode,
// whose peak starts afresh at the exec).
TEST_F(ListenerE2e, AHugeConfigurationCostsAWindowOfMemory) {
  struct Peaks {
    long listener = -1, session = -1;
  };
  const auto measure = [this](const ScratchDir& templ, Peaks* peaks) {
    PtyRunner run;
    PtyOptions options;
    options.args = {"--port",    "off",      "--rlogin",   "0",          "--template",
                    templ.Path(), "--velnode", work_ / "velnode.sh", "--scratch",
                    work_ / "scratch"};
    ASSERT_TRUE(run.Start(BuiltProgram("vellisten"), options)) << run.Error();
    ASSERT_TRUE(run.WaitFor("(rlogin)", 20000)) << run.Output();
    std::smatch m;
    const std::string out = run.Output();
    ASSERT_TRUE(
        std::regex_search(out, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+) \(rlogin\))")));
    Connection caller(std::stoi(m[1]));
    ASSERT_TRUE(caller.Send(std::string("\0\0Ann\0ansi/9600\0", 16)));
    ASSERT_TRUE(caller.WaitFor("ready\n", 20000)) << caller.Received();
    EXPECT_NE(caller.Received().find("type=DOOR32 "), std::string::npos) << caller.Received();
    peaks->listener = StatusKiB(run.Pid(), "VmHWM:");
    peaks->session = StatusKiB(FirstChild(run.Pid()), "VmHWM:");
    run.Signal(SIGTERM);
    EXPECT_EQ(run.WaitExit(15000), 0) << run.Output();
  };
  Peaks small, huge;
  measure(templ_, &small);
  ASSERT_GT(small.session, 0);

  ScratchDir big;
  big.Write("node/nwork/callers.log", "");
  const std::string head = "TRIBBS", tail = "\r\nnode\r\nLoopback BBS\r\nSysop\r\n0\r\n";
  const std::string path = big / "Velmora.cfg";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 50'000'000), ssize_t(tail.size()));
  ::close(fd);
  measure(big, &huge);
  ASSERT_GT(huge.session, 0);
  EXPECT_LT(huge.listener - small.listener, 1024) << huge.listener << " KiB against " << small.listener;
  EXPECT_LT(huge.session - small.session, 1024) << huge.session << " KiB against " << small.session;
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

// vellisten with its standard output a pipe that nobody reads (a pager
// left open, a supervisor that does not read): however many callers come,
// it serves them and stops on SIGTERM; once the pipe is read again, its
// next report says how many it dropped.
TEST_F(ListenerE2e, AStandardOutputNobodyReadsNeverHoldsIt) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  fcntl(out[0], F_SETPIPE_SZ, 4096);  // full after a few callers
  std::vector<std::string> argv = {BuiltProgram("vellisten"), "--port", "0",
                                   "--template", templ_.Path(), "--velnode", work_ / "velnode.sh",
                                   "--scratch", work_ / "scratch"};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  // Killed at any failure below, so that a listener that blocks is not left behind.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};
  // Its first report, the port, is read; then nothing more for a while.
  std::string first;
  char buf[4096];
  pollfd firstLine{out[0], POLLIN, 0};
  while (first.find('\n') == std::string::npos && poll(&firstLine, 1, 10000) == 1) {
    const ssize_t n = read(out[0], buf, 1);
    if (n <= 0) break;
    first.append(buf, static_cast<size_t>(n));
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) << first;
  const int port = std::stoi(m[1]);
  const auto callerServed = [port] {
    Connection c(port);
    return c.Connected() && c.WaitFor("ready\n");
  };
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(callerServed()) << "caller " << i;
  // Read again: what it reports next comes, after the count of what it dropped.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  while (read(out[0], buf, sizeof buf) > 0) {
  }
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool served = false;
  while (got.find(" report line(s) dropped: standard output could not take them at once\n") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    if (!served) served = callerServed();
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) == 1) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
  }
  EXPECT_TRUE(served);
  EXPECT_TRUE(std::regex_search(got, std::regex("(^|\n)vellisten: [1-9][0-9]* report line\\(s\\) dropped")))
      << got;
  // Full again or not, SIGTERM stops it.
  kill(pid, SIGTERM);
  int status = -1;
  pid_t ended = 0;
  for (int i = 0; i < 750 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i) usleep(20000);
  EXPECT_EQ(ended, pid) << "vellisten did not stop within 15 s";
  reaper.pid = ended == pid ? 0 : pid;
  close(out[0]);
}

// Silent connections from one address hold at most --per-address nodes
// (2 by default): the next from there gets the busy text, while another
// address is still served, and a node freed is that address's again.
TEST_F(ListenerE2e, OneAddressHoldsAtMostItsShareOfTheNodes) {
  const int port = Start();
  ASSERT_NE(port, 0) << listener_.Output();
  Connection one(port), two(port);
  ASSERT_TRUE(one.WaitFor("ready\n"));
  ASSERT_TRUE(two.WaitFor("ready\n"));
  Connection three(port);
  EXPECT_TRUE(three.WaitClosed());
  EXPECT_NE(three.Received().find("All nodes are busy"), std::string::npos) << three.Received();
  EXPECT_TRUE(listener_.WaitFor("a caller from 127.0.0.1 refused: it holds 2 node(s) already", 5000))
      << listener_.Output();
  Connection other(port, "127.0.0.1", "127.0.0.2");
  EXPECT_TRUE(other.WaitFor("ready\n")) << other.Received();
  one.Close();
  ASSERT_TRUE(listener_.WaitFor("node 1: caller gone", 10000)) << listener_.Output();
  Connection again(port);
  EXPECT_TRUE(again.WaitFor("ready\n")) << again.Received();
  EXPECT_EQ(ScratchEntries(), 3);
  listener_.Signal(SIGTERM);
  EXPECT_EQ(listener_.WaitExit(15000), 0);
}

TEST_F(ListenerE2e, WithoutALimitOneAddressMayTakeEveryNode) {
  const int open = Start({"--per-address", "0", "--nodes", "3"});
  ASSERT_NE(open, 0) << listener_.Output();
  std::vector<std::unique_ptr<Connection>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::make_unique<Connection>(open));
    EXPECT_TRUE(callers.back()->WaitFor("ready\n")) << i;
  }
  listener_.Signal(SIGTERM);
  EXPECT_EQ(listener_.WaitExit(15000), 0);
}

TEST_F(ListenerE2e, TemplateLinksAreNotWrittenThrough) {
  const std::string original = "TRIBBS\r\nnode\r\nShared BBS\r\n";
  work_.Write("shared.cfg", original);
  fs::remove(templ_ / "Velmora.cfg");
  fs::create_symlink(work_ / "shared.cfg", templ_ / "Velmora.cfg");
  const int port = Start();
  ASSERT_NE(port, 0) << listener_.Output();
  Connection c(port);
  ASSERT_TRUE(c.WaitFor("ready\n")) << c.Received();
  EXPECT_NE(c.Received().find("type=DOOR32 "), std::string::npos);
  EXPECT_EQ(work_.Read("shared.cfg"), original);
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

// The real node runner and door on a copy of the demo node, through the
// listener: what a caller with a telnet client gets.
class ListenerDoorE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // A screen with FFh bytes, which telnet must carry doubled.
    for (const char* name : {"FFART.ANS", "FFART.BBS"})
      templ_.Write(name, "FF:\xff|\xff\xff|end\r\n");
    templ_.Write("Main.mnu", templ_.Read("Main.mnu") + "0,DISPLAY,Y,FFART\r\n");
    templ_.Write("MainALL.ANS", "\x1b[1;33mANSI main screen for @USER@\x1b[0m\r\n");
    templ_.Write("MainALL.BBS", "Plain main screen\r\n");
    fs::create_directories(work_ / "scratch");
    PtyOptions options;
    options.args = {"--port", "0", "--template", templ_.Path(), "--scratch", work_ / "scratch"};
    ASSERT_TRUE(listener_.Start(BuiltProgram("vellisten"), options)) << listener_.Error();
    ASSERT_TRUE(listener_.WaitFor("listening on 127.0.0.1:", 10000));
    listener_.WaitFor("\n", 2000, listener_.Output().find("listening on"));
    std::smatch m;
    const std::string& out = listener_.Output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))")));
    port_ = std::stoi(m[1]);
  }

  // Connects as a telnet client would: it agrees to character mode, answers
  // the ANSI probe, and waits for the first menu prompt.
  std::unique_ptr<Connection> Call() {
    auto c = std::make_unique<Connection>(port_);
    c->answerProbes_ = true;
    if (!c->WaitFor(kCharacterMode)) return c;
    // DO ECHO, DO SGA, WILL SGA, WILL NAWS and the size, 80 x 24.
    static const char kReplies[] =
        "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0";
    c->Send(std::string(kReplies, sizeof kReplies - 1));
    c->WaitFor("Command ", 20000);
    return c;
  }

  // The node directory of the caller on `node`, from the listener's log.
  std::string NodeDir(int node) {
    const std::string said = "node " + std::to_string(node) + ": caller connected, directory ";
    if (!listener_.WaitFor(said, 10000)) return {};
    listener_.WaitFor("\n", 2000, listener_.Output().find(said));
    std::smatch m;
    const std::string& out = listener_.Output();
    if (!std::regex_search(
            out, m,
            std::regex("node " + std::to_string(node) + ": caller connected, directory (\\S+)")))
      return {};
    return m[1];
  }

  int ScratchEntries() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(work_ / "scratch")) ++n;
    return n;
  }

  void StopListener() {
    listener_.Signal(SIGTERM);
    EXPECT_EQ(listener_.WaitExit(15000), 0) << listener_.Output();
    EXPECT_EQ(ScratchEntries(), 0);
  }

  ScratchDir templ_{SourcePath("demo")}, work_;
  PtyRunner listener_;
  int port_ = 0;
};

TEST_F(ListenerDoorE2e, MenusAndAScreenWithFfBytes) {
  auto c = Call();
  ASSERT_EQ(c->Count("Command "), 1u) << c->Received();
  EXPECT_NE(c->Received().find("Main Menu"), std::string::npos);
  // The probe was answered, so the caller gets the ANSI menu screen.
  EXPECT_EQ(c->Received().find("Plain main screen"), std::string::npos);
  EXPECT_NE(c->Received().find("ANSI main screen for Guest Caller"),
            std::string::npos);  // DOOR32.SYS
  // The negotiation replies did not reach the menu as keys: one prompt only.
  c->Drain(500);
  EXPECT_EQ(c->Count("Command "), 1u);

  ASSERT_TRUE(c->Send("y"));
  ASSERT_TRUE(c->WaitFor("|end")) << c->Received();
  EXPECT_NE(c->Received().find("FF:\xff\xff|\xff\xff\xff\xff|end"), std::string::npos);
  ASSERT_TRUE(c->WaitFor("Press any key"));
  ASSERT_TRUE(c->Send("\r"));
  ASSERT_TRUE(c->WaitForCount("Command ", 2)) << c->Received();

  // EXIT ends the door with 0, velnode ends, and the connection closes.
  ASSERT_TRUE(c->Send("x"));
  EXPECT_TRUE(c->WaitClosed(10000));
  ASSERT_TRUE(listener_.WaitFor("node 1: caller gone", 10000)) << listener_.Output();
  EXPECT_NE(listener_.Output().find("node 1: velnode ended with 0"), std::string::npos);
  StopListener();
}

TEST_F(ListenerDoorE2e, HandOffCycleBackIntoTheMenu) {
  auto c = Call();
  ASSERT_EQ(c->Count("Command "), 1u) << c->Received();
  const std::string dir = NodeDir(1);
  ASSERT_NE(dir, "");

  ASSERT_TRUE(c->Send("d"));  // the demo door, through Vetemp.bat
  ASSERT_TRUE(c->WaitFor("the door is starting")) << c->Received();
  // The demo door talks to the caller on the connection itself.
  ASSERT_TRUE(c->WaitFor("Hello from the demo door!")) << c->Received();
  ASSERT_TRUE(c->WaitFor("Press Enter to go back to the menus.")) << c->Received();
  ASSERT_TRUE(c->Send(std::string("\r\0", 2)));  // Enter as telnet sends it
  ASSERT_TRUE(c->WaitForCount("Command ", 2, 30000)) << c->Received();
  const std::string log = ReadFile(dir + "/nwork/callers.log");
  EXPECT_NE(log.find("    Executed door: Hello Door at "), std::string::npos) << log;
  const size_t door = log.find("Executed door");
  EXPECT_NE(log.find("        Returned from door at ", door), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(dir + "/Vetemp.tmp"));
  StopListener();
  EXPECT_TRUE(c->WaitClosed());
}

TEST_F(ListenerDoorE2e, CarrierLossByClosingTheConnection) {
  auto one = Call();
  auto two = Call();
  ASSERT_EQ(one->Count("Command "), 1u) << one->Received();
  ASSERT_EQ(two->Count("Command "), 1u) << two->Received();
  EXPECT_EQ(ScratchEntries(), 2);

  one->Close();
  ASSERT_TRUE(listener_.WaitFor("node 1: caller gone", 15000)) << listener_.Output();
  EXPECT_NE(listener_.Output().find("node 1: velnode ended with 0"), std::string::npos);
  EXPECT_EQ(ScratchEntries(), 1);

  // The other caller is still served.
  ASSERT_TRUE(two->Send("e"));
  ASSERT_TRUE(two->WaitForCount("Command ", 2)) << two->Received();
  // Stopping the listener ends the door still running and removes its node.
  StopListener();
  EXPECT_TRUE(two->WaitClosed());
}

// The payloads of the server's whole frames in `bytes` (they are never
// masked), each as "opcode:payload"; *rest the bytes of a frame cut short.
std::vector<std::string> ServerFrames(const std::string& bytes, std::string* rest = nullptr) {
  std::vector<std::string> frames;
  size_t at = 0;
  while (bytes.size() - at >= 2) {
    uint64_t len = static_cast<uint8_t>(bytes[at + 1]) & 0x7F;
    size_t head = 2;
    if (len == 126) {
      if (bytes.size() - at < 4) break;
      len = static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]);
      head = 4;
    } else if (len == 127) {
      break;  // no screen here is that long
    }
    if (bytes.size() - at < head + len) break;
    frames.push_back(std::to_string(bytes[at] & 0x0F) + ":" + bytes.substr(at + head, len));
    at += head + len;
  }
  if (rest) *rest = bytes.substr(at);
  return frames;
}

std::string Joined(const std::vector<std::string>& frames) {
  std::string all;
  for (const auto& f : frames) all += f + "|";
  return all;
}

std::string Upgrade(int port, const std::string& target, const std::string& origin) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nOrigin: " + origin +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// The web front's port logged by a listener started with --ws 0.
int WebPort(PtyRunner& listener) {
  if (!listener.WaitFor("(websocket)", 5000)) return 0;
  std::smatch m;
  const std::string out = listener.Output();
  if (!std::regex_search(out, m, std::regex(R"(127\.0\.0\.1:(\d+) \(websocket\))"))) return 0;
  return std::stoi(m[1]);
}

TEST_F(ListenerE2e, WebCallersGetThePageAndAPlainLineThroughFrames) {
  work_.Write("web/index.html", "<p>the page</p>");
  ASSERT_NE(Start({"--ws", "0", "--web", work_ / "web", "--nodes", "1"}), 0) << listener_.Output();
  const int port = WebPort(listener_);
  ASSERT_NE(port, 0) << listener_.Output();
  const std::string self = "http://127.0.0.1:" + std::to_string(port);

  // Pages: the fixed list only, and none of them takes a node.
  const struct {
    std::string request, status, body;
  } pages[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\n", "<p>the page</p>"},
      {"GET /index.html?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", "<p>the page</p>"},
      {"GET /xterm.js HTTP/1.1\r\n\r\n", "HTTP/1.1 404 ", "not installed"},
      {"GET /../../etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 404 ", "not found"},
      {"GET /Velmora.cfg HTTP/1.1\r\n\r\n", "HTTP/1.1 404 ", "not found"},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 ", "GET only"},
      {"BREW / COFFEE/1.0\r\n\r\n", "HTTP/1.1 400 ", "bad request"},
      {Upgrade(port, "/ws", "http://evil.example"), "HTTP/1.1 403 ", "origin not allowed"},
  };
  for (const auto& p : pages) {
    Connection c(port);
    ASSERT_TRUE(c.Send(p.request));
    EXPECT_TRUE(c.WaitClosed()) << p.request;
    EXPECT_EQ(c.Received().rfind(p.status, 0), 0u) << p.request << c.Received();
    EXPECT_NE(c.Received().find(p.body), std::string::npos) << p.request << c.Received();
  }

  // A call: the upgrade, then the stand-in's report in binary frames. The
  // door's line is a plain byte stream with the rows the page sent.
  Connection call(port);
  // No name, no call: a web caller is no guest.
  {
    Connection nameless(port);
    ASSERT_TRUE(nameless.Send(Upgrade(port, "/ws?rows=40", self)));
    EXPECT_TRUE(nameless.WaitClosed());
    EXPECT_EQ(nameless.Received().rfind("HTTP/1.1 400 ", 0), 0u) << nameless.Received();
  }
  ASSERT_TRUE(call.Send(Upgrade(port, "/ws?rows=40&cols=80&name=Ann%20Lee", self)));
  ASSERT_TRUE(call.WaitFor("ready\n")) << call.Received();
  const std::string& got = call.Received();
  ASSERT_EQ(got.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
  const std::string frames = Joined(ServerFrames(got.substr(got.find("\r\n\r\n") + 4)));
  EXPECT_TRUE(std::regex_search(frames, std::regex(R"(line=fd:\d+,auto dir=)"))) << frames;
  EXPECT_NE(frames.find("node=1 rows=40\n"), std::string::npos) << frames;
  EXPECT_TRUE(listener_.WaitFor("web caller from 127.0.0.1 (WEB), 40 rows", 5000))
      << listener_.Output();
  EXPECT_TRUE(listener_.WaitFor("websocket caller [WEB]Ann Lee from 127.0.0.1", 5000))
      << listener_.Output();

  // The only node is taken: another call is told so in its own terms, while
  // the page is still served.
  {
    Connection busy(port);
    ASSERT_TRUE(busy.Send(Upgrade(port, "/ws?name=Bo", self)));
    EXPECT_TRUE(busy.WaitClosed());
    const std::string& b = busy.Received();
    EXPECT_EQ(b.rfind("HTTP/1.1 101 ", 0), 0u) << b;
    EXPECT_NE(Joined(ServerFrames(b.substr(b.find("\r\n\r\n") + 4)))
                  .find("2:All nodes are busy; please call again later.\r\n|8:\x03\xf5"),
              std::string::npos)
        << b;
    Connection page(port);
    ASSERT_TRUE(page.Send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(page.WaitFor("<p>the page</p>"));
  }

  // Keys in masked frames, split and with a ping between, reach the door;
  // the ping is answered.
  const std::string keys =
      listener::ws::EncodeClientFrame(listener::ws::Opcode::kBinary, "ab", 7, false) +
      listener::ws::EncodeClientFrame(listener::ws::Opcode::kPing, "hi", 9) +
      listener::ws::EncodeClientFrame(listener::ws::Opcode::kContinuation, "c\xff", 11);
  ASSERT_TRUE(call.Send(keys.substr(0, 5)));
  ASSERT_TRUE(call.Send(keys.substr(5)));
  ASSERT_TRUE(call.WaitFor("c\xff"));
  call.Drain(200);
  const std::string all =
      Joined(ServerFrames(call.Received().substr(call.Received().find("\r\n\r\n") + 4)));
  EXPECT_NE(all.find("10:hi|"), std::string::npos) << all;
  EXPECT_NE(all.find("abc\xff"), std::string::npos) << all;

  // An oversized message closes the call with 1009, and the node ends.
  ASSERT_TRUE(call.Send(std::string("\x82\xff\0\0\0\0\0\x01\x11\x70\1\2\3\4", 14)));
  EXPECT_TRUE(call.WaitClosed());
  EXPECT_NE(call.Received().find(std::string("\x88\x11\x03\xf1message too big")),
            std::string::npos);
  EXPECT_TRUE(listener_.WaitFor("node 1: caller gone", 10000)) << listener_.Output();
}

// Request heads that come in pieces, two connections' pieces interleaved:
// each piece wakes the listener, and each head is taken once it is whole,
// well within the head's deadline.
TEST_F(ListenerE2e, WebHeadsInPiecesAreTakenAsTheyCome) {
  work_.Write("web/index.html", "<p>the page</p>");
  ASSERT_NE(Start({"--ws", "0", "--web", work_ / "web", "--nodes", "1"}), 0) << listener_.Output();
  const int port = WebPort(listener_);
  ASSERT_NE(port, 0) << listener_.Output();
  const std::string page = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string call =
      Upgrade(port, "/ws?name=Ann", "http://127.0.0.1:" + std::to_string(port));
  Connection pageCaller(port), webCaller(port);
  const size_t pieces = 4;
  for (size_t i = 0; i < pieces; ++i) {
    const auto piece = [&](const std::string& head) {
      const size_t size = (head.size() + pieces - 1) / pieces;
      return i * size < head.size() ? head.substr(i * size, size) : std::string();
    };
    ASSERT_TRUE(pageCaller.Send(piece(page)));
    ASSERT_TRUE(webCaller.Send(piece(call)));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  EXPECT_TRUE(pageCaller.WaitFor("<p>the page</p>", 5000)) << pageCaller.Received();
  EXPECT_TRUE(webCaller.WaitFor("ready\n", 5000)) << webCaller.Received();
}

TEST_F(ListenerE2e, WithAnAllowFileAWebCallerTakesItsEntrysTag) {
  // The proxy's address (here loopback) is what the allow file binds.
  work_.Write("allow", "127.0.0.1 HQ\n");
  work_.Write("web/index.html", "page");
  ASSERT_NE(Start({"--ws", "0", "--web", work_ / "web", "--allow", work_ / "allow"}), 0)
      << listener_.Output();
  const int port = WebPort(listener_);
  ASSERT_NE(port, 0) << listener_.Output();
  Connection call(port);
  ASSERT_TRUE(call.Send(Upgrade(port, "/ws?name=Ann", "http://127.0.0.1:" + std::to_string(port))));
  ASSERT_TRUE(call.WaitFor("ready\n")) << call.Received();
  EXPECT_TRUE(listener_.WaitFor("websocket caller [HQ]Ann from 127.0.0.1", 5000))
      << listener_.Output();
  EXPECT_NE(call.Received().find("[HQ]Ann"), std::string::npos);  // the drop file's alias
}

}  // namespace

// A terminal-type subnegotiation of a megabyte of x (the EXIT key): the
// door discards all of it up to its IAC SE and is still at the menu.
TEST_F(ListenerDoorE2e, AnOverlongSubnegotiationIsNoKeystrokes) {
  auto c = Call();
  ASSERT_EQ(c->Count("Command "), 1u) << c->Received();
  ASSERT_TRUE(c->Send("\xff\xfa\x18" + std::string(1, '\0') + std::string(1 << 20, 'x') +
                      "\xff\xf0"));
  ASSERT_TRUE(c->Send("e"));
  ASSERT_TRUE(c->WaitForCount("Command ", 2)) << c->Received().substr(0, 2000);
  EXPECT_EQ(listener_.Output().find("caller gone"), std::string::npos) << listener_.Output();
  StopListener();
  EXPECT_TRUE(c->WaitClosed());
}
