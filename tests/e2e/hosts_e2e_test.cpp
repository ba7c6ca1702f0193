// SPDX-License-Identifier: BSD-2-Clause
// The door under a stand-in for today's Linux BBSes: it writes DOOR32.SYS
// with a handle of -1 (or DORINFO2.DEF) into the node directory, offers the
// caller on a connect-back port, a socket descriptor, a pseudo-terminal as
// standard input and output, or a pseudo-terminal by its path, starts
// velnode as its door command, and ends the node's process group with
// SIGHUP when its caller hangs up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/escaped.h"
#include "support/pty_runner.h"
#include "support/scratch_dir.h"
#include "support/vt_screen.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BuiltProgram;
using testsupport::ScratchDir;
using testsupport::SourcePath;

enum class Kind { kTcp, kFd, kStdio, kPtyPath };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kTcp: return "tcp";
    case Kind::kFd: return "fd";
    case Kind::kStdio: return "stdio";
    case Kind::kPtyPath: return "pty path";
  }
  return "?";
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A port on which nothing listens: one just given up.
int FreedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// A node directory as the stand-in BBS sets it up: a copy of the demo with
// the configuration's BBS type set, Tribbs's doors.tmp only on a Tribbs
// node, and the drop file of this call.
class Node : public ScratchDir {
 public:
  explicit Node(const std::string& bbsType) : ScratchDir(SourcePath("demo")) {
    std::string cfg = Read("Velmora.cfg");
    cfg = bbsType + cfg.substr(cfg.find('\n') - (cfg[cfg.find('\n') - 1] == '\r' ? 1 : 0));
    Write("Velmora.cfg", cfg);
    fs::remove(*this / "nwork/doors.tmp");
  }
  // DOOR32.SYS as the node.js BBS writes it: telnet, handle -1.
  void WriteDoor32(int minutes, int node = 2) const {
    Write("DOOR32.SYS", Lines({"2", "-1", "38400", "Stand-in BBS 1.0", "7", "Ann Lee", "ann",
                               "20", std::to_string(minutes), "1", std::to_string(node)}));
  }
  void WriteDorinfo(int node, int minutes) const {
    Write("DORINFO" + std::to_string(node) + ".DEF",
          Lines({"Stand-in BBS", "Stan", "Sysop", "COM0", "38400 BAUD,N,8,1", "0", "Ann", "Lee",
                 "Here", "1", "20", std::to_string(minutes)}));
  }
  // Vetemp.tmp and Vetemp.bat as a hand-off leaves them now: the menu GAMES
  // with 5 minutes left, a COMM batch that runs nothing.
  void WriteHandOff(int16_t returning) const {
    const std::time_t t = std::time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    std::string r(19, '\0');
    auto put = [&r](size_t at, int16_t v) {
      r[at] = char(v & 0xFF);
      r[at + 1] = char((v >> 8) & 0xFF);
    };
    put(0, returning);
    r[2] = 5;
    r.replace(3, 5, "GAMES");
    put(11, 5);
    put(13, 40);
    put(15, int16_t(local.tm_min));
    put(17, 3);
    Write("Vetemp.tmp", r);
    Write("Vetemp.bat", "@ECHO OFF\r\nCALL \r\n");
  }
  std::string Log() const { return Read("sysop.log"); }
  bool HandOffLeft() const { return Exists("Vetemp.tmp") || Exists("Vetemp.bat"); }
};

// The caller's end of the line, as the BBS relays it: bytes both ways, the
// ANSI probe answered as a terminal would.
class Caller {
 public:
  Caller() = default;
  explicit Caller(int fd) : fd_(fd) {}
  ~Caller() { Close(); }
  void Adopt(int fd) { fd_ = fd; }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Send(const std::string& bytes) {
    return fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  }
  // Reads until `needle` has come `times` times in all, or `ms` passed.
  bool WaitFor(const std::string& needle, int ms = 15000, size_t times = 1) {
    const long long deadline = NowMs() + ms;
    while (Count(needle) < times) {
      const long long left = deadline - NowMs();
      if (left <= 0 || !ReadSome(int(left))) return false;
    }
    return true;
  }
  // Reads until the line ends, or `ms` passed.
  bool WaitClosed(int ms = 15000) {
    const long long deadline = NowMs() + ms;
    for (;;) {
      const long long left = deadline - NowMs();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, int(left)) <= 0) return false;
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return true;
      received_.append(buf, size_t(n));
    }
  }
  size_t Count(const std::string& needle) const {
    return testsupport::Occurrences(received_, needle);
  }
  const std::string& Received() const { return received_; }
  // What the caller's terminal shows, one row a line.
  std::string Screen() const {
    testsupport::VtScreen vt;
    vt.Feed(received_);
    std::string out;
    for (int y = 1; y <= 25; ++y) out += vt.Row(y) + "\n";
    return out;
  }
  std::string Seen() const { return testsupport::EscapedTail(received_, 1500); }

 private:
  bool ReadSome(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    received_.append(buf, size_t(n));
    for (size_t at; (at = received_.find("\x1b[6n", probeScan_)) != std::string::npos;) {
      probeScan_ = at + 4;
      Send("\x1b[24;80R");
    }
    if (received_.size() > 3) probeScan_ = std::max(probeScan_, received_.size() - 3);
    return true;
  }

  int fd_ = -1;
  std::string received_;
  size_t probeScan_ = 0;
};

// One call: the node's programs in a process group of their own, started
// in the node directory with the caller on the line kind asked for.
class Call {
 public:
  struct Options {
    Kind kind = Kind::kTcp;
    std::string program = "velnode";
    std::vector<std::string> args = {"--new-call", "--stdio-doors", "Velmora.cfg"};
    std::vector<std::string> env;  // "NAME=value", or "NAME" to remove
  };

  Call(const Node& node, const Options& o) {
    std::string line;
    int childFd = -1;
    int listenFd = -1;
    int master = -1, slave = -1;
    switch (o.kind) {
      case Kind::kTcp: {
        listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listenFd, 1);
        socklen_t len = sizeof addr;
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
        line = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + ",raw";
        break;
      }
      case Kind::kFd: {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        caller_.Adopt(sv[0]);
        childFd = sv[1];
        line = "fd:" + std::to_string(childFd) + ",raw";
        break;
      }
      case Kind::kStdio:
      case Kind::kPtyPath: {
        struct winsize ws {};
        ws.ws_row = 25;
        ws.ws_col = 80;
        openpty(&master, &slave, nullptr, nullptr, &ws);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        caller_.Adopt(master);
        if (o.kind == Kind::kStdio) {
          line = "stdio";
        } else {
          line = ttyname(slave);
          fcntl(slave, F_SETFD, FD_CLOEXEC);
        }
        break;
      }
    }
    const std::string log = node / "sysop.log";
    pid_ = fork();
    if (pid_ == 0) {
      if (o.kind == Kind::kStdio) {
        // As a BBS's pseudo-terminal: the node's controlling terminal, its
        // standard input, output and error.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
      } else {
        setpgid(0, 0);
        // The BBS's own terminal, which nobody reads, and its door log.
        const int null = open("/dev/null", O_RDWR);
        const int err = open((node / "host-stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
      }
      if (childFd >= 0) fcntl(childFd, F_SETFD, 0);
      setenv("VELMORA_LINE", line.c_str(), 1);
      setenv("VELMORA_LOG", log.c_str(), 1);
      unsetenv("VELMORA_CONSOLE");
      unsetenv("VELMORA_NODE");
      for (const std::string& e : o.env) {
        const size_t eq = e.find('=');
        if (eq == std::string::npos) {
          unsetenv(e.c_str());
        } else {
          setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
      }
      if (chdir(node.Path().c_str()) != 0) _exit(126);
      std::vector<std::string> argv{BuiltProgram(o.program)};
      argv.insert(argv.end(), o.args.begin(), o.args.end());
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (o.kind != Kind::kStdio) setpgid(pid_, pid_);
    if (childFd >= 0) close(childFd);
    // A terminal named by its path is opened by the door itself; until then
    // the caller's side would read the end of the line.
    if (slave >= 0 && o.kind == Kind::kStdio) close(slave);
    if (o.kind == Kind::kPtyPath) heldSlave_ = slave;
    if (listenFd >= 0) {
      // The connection back, as the BBS waits for it.
      pollfd p{listenFd, POLLIN, 0};
      if (poll(&p, 1, 10000) == 1) caller_.Adopt(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
      close(listenFd);
    }
  }

  ~Call() {
    if (heldSlave_ >= 0) close(heldSlave_);
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  Caller& caller() { return caller_; }

  // The caller hangs up: the BBS closes the caller's side and ends the
  // node's process group with SIGHUP.
  void HangUp() {
    caller_.Close();
    kill(-pid_, SIGHUP);
  }
  // A signal to the node's program alone.
  void Signal(int sig) { kill(pid_, sig); }

  // The exit code of the node's program, or -1 when it has not ended within
  // `ms` (it is then killed). The caller's bytes are read meanwhile.
  int WaitExit(int ms = 15000) {
    const long long deadline = NowMs() + ms;
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        // Wait for the rest of the group (a door of the batch) too.
        while (kill(-pid_, 0) == 0 && NowMs() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (caller_.Fd() >= 0) caller_.WaitFor("\x01\x02 never", 200);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (NowMs() > deadline) return -1;
      if (caller_.Fd() >= 0) {
        caller_.WaitFor("\x01\x02 never", 50);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

 private:
  Caller caller_;
  pid_t pid_ = -1;
  int heldSlave_ = -1;
  bool exited_ = false;
};

Call::Options On(Kind kind) {
  Call::Options o;
  o.kind = kind;
  return o;
}

std::string Why(Call& call, const Node& node) {
  return "caller's screen:\n" + call.caller().Screen() + "caller's bytes: " + call.caller().Seen() +
         "\nsysop log:\n" + node.Log() + "host stderr:\n" + node.Read("host-stderr");
}

// The menu reaches the caller on each kind of line and drop file; EXIT ends
// the node with 0, and the sysop log tells the start and the end.
TEST(HostsE2e, TheMenuReachesTheCaller) {
  struct Case {
    const char* name;
    const char* bbsType;
    Kind kind;
    std::string logged;  // a line of the log
  };
  const Case cases[] = {
      {"DOOR32.SYS with a connect-back port", "DOOR32", Kind::kTcp, "velmora node 2 DOOR32: session ended, exit code 0: EXIT"},
      {"DORINFO2.DEF on a socket", "RBBS", Kind::kFd, "velmora node 2 RBBS: drop file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node(c.bbsType);
    node.WriteDoor32(45);
    node.WriteDorinfo(2, 45);
    Call call(node, On(c.kind));
    Caller& caller = call.caller();
    ASSERT_TRUE(caller.WaitFor("Command ")) << Why(call, node);
    EXPECT_NE(caller.Screen().find("Main Menu (45 min) Command"), std::string::npos) << Why(call, node);
    EXPECT_NE(caller.Screen().find("Ann Lee"), std::string::npos) << Why(call, node);
    ASSERT_TRUE(caller.Send("x"));
    EXPECT_EQ(call.WaitExit(), 0) << Why(call, node);
    EXPECT_NE(node.Log().find(c.logged), std::string::npos) << Why(call, node);
    EXPECT_NE(node.Log().find("session ended, exit code 0: EXIT"), std::string::npos);
    EXPECT_EQ(node.Read("host-stderr"), "");
  }
}

// The demo door talks to the caller through velnode on every kind of line,
// and the menus come back when it ends.
TEST(HostsE2e, TheDemoDoorGreetsTheCallerOnEveryLine) {
  for (Kind kind : {Kind::kTcp, Kind::kFd, Kind::kStdio, Kind::kPtyPath}) {
    SCOPED_TRACE(KindName(kind));
    Node node("DOOR32");
    node.WriteDoor32(45);
    Call call(node, On(kind));
    Caller& caller = call.caller();
    ASSERT_TRUE(caller.WaitFor("Command ")) << Why(call, node);
    ASSERT_TRUE(caller.Send("d"));
    ASSERT_TRUE(caller.WaitFor("Press Enter to go back to the menus.")) << Why(call, node);
    EXPECT_NE(caller.Screen().find("Hello from the demo door!"), std::string::npos)
        << Why(call, node);
    // Enter as a serial terminal sends it, or as telnet does.
    ASSERT_TRUE(caller.Send(kind == Kind::kStdio || kind == Kind::kPtyPath ? std::string("\r")
                                                                           : std::string("\r\0", 2)));
    ASSERT_TRUE(caller.WaitFor("Command ", 15000, 2)) << Why(call, node);
    EXPECT_FALSE(node.HandOffLeft());
    ASSERT_TRUE(caller.Send("x"));
    EXPECT_EQ(call.WaitExit(), 0) << Why(call, node);
  }
}

// A caller who hangs up inside the demo door leaves nothing behind, whether
// the BBS ends the node's group with SIGHUP or only closes the line; the
// next call on the node starts in Main with its own minutes.
TEST(HostsE2e, AHangUpInsideADoorLeavesNoHandOffForTheNextCall) {
  for (const bool signalled : {true, false}) {
    SCOPED_TRACE(signalled ? "SIGHUP to the node's group" : "the line closed");
    Node node("DOOR32");
    node.WriteDoor32(50);
    {
      Call first(node, On(Kind::kTcp));
      ASSERT_TRUE(first.caller().WaitFor("Command ")) << Why(first, node);
      // The door of the Games menu, so that a resume would not open Main.
      ASSERT_TRUE(first.caller().Send("g"));
      ASSERT_TRUE(first.caller().WaitFor("Command ", 15000, 2)) << Why(first, node);
      ASSERT_TRUE(first.caller().Send("d"));
      ASSERT_TRUE(first.caller().WaitFor("Hello from the demo door!")) << Why(first, node);
      ASSERT_TRUE(node.HandOffLeft());
      if (signalled) {
        first.HangUp();
      } else {
        first.caller().Close();
      }
      EXPECT_EQ(first.WaitExit(), 0) << Why(first, node);
    }
    EXPECT_FALSE(node.Exists("Vetemp.tmp"));
    EXPECT_FALSE(node.Exists("Vetemp.bat"));
    EXPECT_NE(node.Log().find("velnode node - DOOR32: the call ended while a door ran: removed " +
                              (node / "Vetemp.tmp") + ", " + (node / "Vetemp.bat")),
              std::string::npos)
        << node.Log();

    node.WriteDoor32(25);
    Call second(node, On(Kind::kTcp));
    ASSERT_TRUE(second.caller().WaitFor("Command ")) << Why(second, node);
    EXPECT_NE(second.caller().Screen().find("Main Menu (25 min) Command"), std::string::npos)
        << Why(second, node);
    ASSERT_TRUE(second.caller().Send("x"));
    EXPECT_EQ(second.WaitExit(), 0);
  }
}

// Hand-off files a call left when its node was killed outright: a BBS's
// door command (--new-call) removes them and logs it; velhop's hand-off,
// run by velnode without it, resumes them.
TEST(HostsE2e, LeftoversOfACallThatDidNotEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int16_t returning;
    const char* prompt;
    bool logged;
  };
  const Case cases[] = {
      {"a new call", {"--new-call", "--stdio-doors", "Velmora.cfg"}, 1, "Main Menu (30 min) Command", true},
      {"velhop's jump", {"--stdio-doors", "Velmora.cfg"}, 0, "Games Menu (", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node("DOOR32");
    node.WriteDoor32(30);
    node.WriteHandOff(c.returning);
    Call::Options o;
    o.args = c.args;
    Call call(node, o);
    ASSERT_TRUE(call.caller().WaitFor("Command ")) << Why(call, node);
    EXPECT_NE(call.caller().Screen().find(c.prompt), std::string::npos) << Why(call, node);
    EXPECT_FALSE(node.HandOffLeft());
    EXPECT_EQ(node.Log().find("a new call: left by a call that did not end: removed ") !=
                  std::string::npos,
              c.logged)
        << node.Log();
    if (!c.logged) {  // Games has no EXIT: back to Main first
      ASSERT_TRUE(call.caller().Send("q"));
      ASSERT_TRUE(call.caller().WaitFor("Command ", 15000, 2)) << Why(call, node);
    }
    ASSERT_TRUE(call.caller().Send("x"));
    EXPECT_EQ(call.WaitExit(), 0);
  }
}

// The COMM cycle needs Tribbs's doors.tmp only on a Tribbs node: there its
// absence is still the fatal stop, with the hand-off left as it was.
TEST(HostsE2e, TheDoorCycleWithoutDoorsTmp) {
  {
    Node node("DOOR32");
    node.WriteDoor32(45);
    Call call(node, On(Kind::kTcp));
    ASSERT_TRUE(call.caller().WaitFor("Command ")) << Why(call, node);
    ASSERT_TRUE(call.caller().Send("d"));
    ASSERT_TRUE(call.caller().WaitFor("Press Enter to go back")) << Why(call, node);
    ASSERT_TRUE(call.caller().Send("\r\n"));
    ASSERT_TRUE(call.caller().WaitFor("Command ", 15000, 2)) << Why(call, node);
    // Back where the door was left; a minute may have passed in the door.
    EXPECT_NE(call.caller().Screen().find("Main Menu (4"), std::string::npos) << Why(call, node);
    EXPECT_FALSE(node.HandOffLeft());
    EXPECT_FALSE(node.Exists("nwork/doors.tmp"));
    const std::string callers = node.Read("nwork/callers.log");
    EXPECT_NE(callers.find("Executed door: Hello Door"), std::string::npos) << callers;
    ASSERT_TRUE(call.caller().Send("x"));
    EXPECT_EQ(call.WaitExit(), 0);
  }
  {
    Node node("TRIBBS");
    Call call(node, On(Kind::kTcp));
    ASSERT_TRUE(call.caller().WaitFor("Command ")) << Why(call, node);
    ASSERT_TRUE(call.caller().Send("d"));
    ASSERT_TRUE(call.caller().WaitFor("Press Enter to go back")) << Why(call, node);
    ASSERT_TRUE(call.caller().Send("\r\n"));
    EXPECT_EQ(call.WaitExit(), 2) << Why(call, node);
    EXPECT_TRUE(node.Exists("Vetemp.tmp"));
    EXPECT_NE(node.Log().find("velmora node 1 TRIBBS: fatal stop, exit code 2: I/O error 2 (file "
                              "not found): cannot read " +
                              (node / "nwork/DOORS.TMP")),
              std::string::npos)
        << node.Log();
    EXPECT_EQ(call.caller().Received().find("I/O error"), std::string::npos);
  }
}

// Every start-up error and a fatal stop: one line in the sysop log, nothing
// of it in the caller's bytes, exit code 0 (the fatal stop its DOS code).
TEST(HostsE2e, StartUpErrorsAndFatalStopsGoToTheLogNeverToTheCaller) {
  const std::string refused = "tcp:127.0.0.1:" + std::to_string(FreedPort());
  struct Case {
    const char* name;
    Kind kind;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::function<void(Node&)> setUp;
    int code;
    std::string logged;  // after "velmora node N TYPE: " or "velnode ..."
  };
  const auto none = [](Node&) {};
  const Case cases[] = {
      {"no configuration", Kind::kStdio, "velmora", {}, {}, none, 0,
       "velmora node - -: start-up error: ERROR: Config file name not specified on command line!"},
      {"missing configuration", Kind::kStdio, "velnode", {"Missing.cfg"}, {}, none, 0,
       "velmora node - -: start-up error: ERROR: Unable to open file 'Missing.cfg'!"},
      {"bad BBS type", Kind::kStdio, "velnode", {"Velmora.cfg"}, {},
       [](Node& n) { n.Write("Velmora.cfg", "xyz\r\n.\r\nBBS\r\nSysop\r\n0\r\n"); }, 0,
       "velmora node - XYZ: start-up error: Error in configuration--invalid BBS type 'XYZ'!"},
      {"bad locked rate", Kind::kStdio, "velnode", {"Velmora.cfg"}, {},
       [](Node& n) { n.Write("Velmora.cfg", "DOOR32\r\n.\r\nBBS\r\nSysop\r\nABC\r\n"); }, 0,
       "velmora node - DOOR32: start-up error: Error in configuration file 'Velmora.cfg'!"},
      {"no drop file", Kind::kStdio, "velnode", {"Velmora.cfg"}, {}, none, 0, "start-up error: ERROR: "},
      {"bad IRQ", Kind::kStdio, "velnode", {"Velmora.cfg", "16"}, {},
       [](Node& n) { n.WriteDoor32(30); }, 0,
       "velmora node 2 DOOR32: start-up error: ERROR: Invalid Nonstandard IRQ!"},
      {"no handle and no line", Kind::kFd, "velnode", {"Velmora.cfg"}, {"VELMORA_LINE"},
       [](Node& n) { n.WriteDoor32(30); }, 0, "start-up error: ERROR: No comm handle in file: "},
      {"door refused", Kind::kFd, "velmora", {"Velmora.cfg"}, {"VELMORA_LINE=" + refused + ",raw"},
       [](Node& n) { n.WriteDoor32(30); }, 0,
       "velmora node 2 DOOR32: start-up error: ERROR: Unable to open the caller's line '" +
           refused + ",raw': connection to " + refused.substr(4) + " refused!"},
      {"velnode refused", Kind::kFd, "velnode", {"Velmora.cfg"}, {"VELMORA_LINE=" + refused},
       [](Node& n) { n.WriteDoor32(30); }, 0,
       "velnode node - DOOR32: start-up error: cannot open the caller's line: connection to " +
           refused.substr(4) + " refused"},
      // The door's own terminal is the caller's, and the line it was told
      // to use cannot be opened: nothing of the error may reach the caller.
      {"mistyped stdio", Kind::kStdio, "velmora", {"Velmora.cfg"}, {"VELMORA_LINE=stdoi"},
       [](Node& n) { n.WriteDoor32(30); }, 0,
       "velmora node 2 DOOR32: start-up error: ERROR: Unable to open the caller's line 'stdoi': "},
      {"closed fd", Kind::kStdio, "velmora", {"Velmora.cfg"}, {"VELMORA_LINE=fd:9"},
       [](Node& n) { n.WriteDoor32(30); }, 0,
       "velmora node 2 DOOR32: start-up error: ERROR: Unable to open the caller's line 'fd:9': "},
      {"velnode's node", Kind::kFd, "velnode", {"Velmora.cfg"},
       {"VELMORA_LINE=" + refused, "VELMORA_NODE=7"}, [](Node& n) { n.WriteDoor32(30); }, 0,
       "velnode node 7 DOOR32: start-up error: cannot open the caller's line: "},
      {"fatal stop", Kind::kStdio, "velnode", {"Velmora.cfg"}, {},
       [](Node& n) { n.WriteHandOff(1); }, 2,
       "velmora node 1 TRIBBS: fatal stop, exit code 2: I/O error 2 (file not found): cannot read "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node(std::string(c.name) == "fatal stop" ? "TRIBBS" : "DOOR32");
    c.setUp(node);
    Call::Options o;
    o.kind = c.kind;
    o.program = c.program;
    o.args = c.args;
    o.env = c.env;
    Call call(node, o);
    EXPECT_EQ(call.WaitExit(), c.code) << Why(call, node);
    // A door that started logs its drop file and caller first.
    std::string log = node.Log();
    if (c.code != 0) {
      const size_t start = log.find(": drop file " + (node / "TRIBBS.SYS") + ", caller ");
      ASSERT_NE(start, std::string::npos) << log;
      log.erase(0, log.find('\n', start) + 1);
    }
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line: " << log;
    const std::string& bytes = call.caller().Received();
    for (const char* text : {"ERROR", "Error", "I/O error", "\xe2\x96\xa0", "\xfe"})
      EXPECT_EQ(bytes.find(text), std::string::npos) << text << " in " << call.caller().Seen();
  }
  // The drop file is named as the file system spells it: the name looked
  // for when there is none, the name on disk when it is damaged.
  {
    Node node("DOOR32");
    Call call(node, On(Kind::kStdio));
    EXPECT_EQ(call.WaitExit(), 0);
    EXPECT_NE(node.Log().find("start-up error: ERROR: " + (node / "door32.sys") + " not found!"),
              std::string::npos)
        << node.Log();
  }
  {
    Node node("DOOR32");
    node.Write("DOOR32.SYS", Lines({"two", "-1", "38400"}));
    Call call(node, On(Kind::kTcp));
    EXPECT_EQ(call.WaitExit(), 0) << Why(call, node);
    EXPECT_NE(node.Log().find("start-up error: ERROR reading from file: " +
                              (node / "DOOR32.SYS") + "!"),
              std::string::npos)
        << node.Log();
    EXPECT_EQ(call.caller().Received().find("ERROR"), std::string::npos) << call.caller().Seen();
  }
}

// Under a BBS the door's terminal is one nobody reads: VELMORA_CONSOLE shows
// the sysop the session on a socket line too.
TEST(HostsE2e, TheSysopWatchesOnTheConsoleTerminal) {
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  Caller console(master);
  Node node("DOOR32");
  node.WriteDoor32(45);
  Call::Options o = On(Kind::kTcp);
  o.env = {std::string("VELMORA_CONSOLE=") + ttyname(slave)};
  Call call(node, o);
  ASSERT_TRUE(call.caller().WaitFor("Command ")) << Why(call, node);
  const long long deadline = NowMs() + 10000;
  while (console.Screen().find("Ann Lee") == std::string::npos && NowMs() < deadline)
    console.WaitFor("\x01\x02 never", 100);
  EXPECT_NE(console.Screen().find("Ann Lee"), std::string::npos) << console.Screen();
  EXPECT_NE(console.Screen().find("Main Menu (45 min) Command"), std::string::npos)
      << console.Screen();
  ASSERT_TRUE(call.caller().Send("x"));
  EXPECT_EQ(call.WaitExit(), 0);
  close(slave);
}

// A BBS that hands the caller's socket over as descriptors 0 to 2: a start-up
// error before the drop file has named the line reaches nobody but the log,
// and without a log nobody at all; never the caller.
TEST(HostsE2e, AStartUpErrorNeverReachesACallerOnStandardError) {
  for (const bool withLog : {true, false}) {
    SCOPED_TRACE(withLog ? "with VELMORA_LOG" : "without a log");
    Node node("DOOR32");
    const int listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    listen(listenFd, 1);
    socklen_t len = sizeof addr;
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    Caller caller(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(caller.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int bbsSide = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    close(listenFd);
    const std::string program = BuiltProgram("velmora");
    const std::string log = node / "sysop.log";
    const pid_t pid = fork();
    if (pid == 0) {
      for (int fd = 0; fd <= 2; ++fd) dup2(bbsSide, fd);
      unsetenv("VELMORA_LINE");
      unsetenv("VELMORA_CONSOLE");
      if (withLog) {
        setenv("VELMORA_LOG", log.c_str(), 1);
      } else {
        unsetenv("VELMORA_LOG");
      }
      if (chdir(node.Path().c_str()) != 0) _exit(126);
      execl(program.c_str(), program.c_str(), "Missing.cfg", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(bbsSide);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(caller.WaitClosed(5000));
    EXPECT_EQ(caller.Received(), "") << caller.Seen();
    EXPECT_EQ(node.Log().find("start-up error: ERROR: Unable to open file 'Missing.cfg'!") !=
                  std::string::npos,
              withLog)
        << node.Log();
  }
}

// With standard output no terminal and no log named, a start-up error still
// reaches standard error; the exit code stays 0.
TEST(HostsE2e, WithoutALogStandardErrorGetsTheLine) {
  Node node("DOOR32");
  Call::Options o;
  o.kind = Kind::kFd;
  o.program = "velmora";
  o.args = {"Missing.cfg"};
  o.env = {"VELMORA_LOG", "VELMORA_LINE"};
  Call call(node, o);
  EXPECT_EQ(call.WaitExit(), 0);
  EXPECT_FALSE(node.Exists("sysop.log"));
  EXPECT_NE(node.Read("host-stderr")
                .find("velmora node - -: start-up error: ERROR: Unable to open file 'Missing.cfg'!\n"),
            std::string::npos)
      << node.Read("host-stderr");
}

}  // namespace

// A batch line whose shell forks its program: when the call ends while it
// runs (the BBS's SIGHUP to the node, a SIGTERM to velnode, or only the
// caller's line closing) the program goes too, killed after the grace when
// it ignores the hang-up, before velnode ends and logs the call's end.
TEST(HostsE2e, ABatchProgramEndsWithTheCall) {
  enum class End { kHupToTheNode, kTermToVelnode, kLineClosed };
  struct Case {
    const char* name;
    End end;
    bool ignoresHangUp;
  };
  const Case cases[] = {
      {"SIGHUP to the node's group", End::kHupToTheNode, false},
      {"SIGTERM to velnode", End::kTermToVelnode, false},
      {"the line closed", End::kLineClosed, false},
      {"a program that ignores the hang-up", End::kHupToTheNode, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node("DOOR32");
    node.WriteDoor32(45);
    node.Write("HELLO.BAT", std::string("@ECHO OFF\r\n") + (c.ignoresHangUp ? "trap '' HUP TERM; " : "") +
                                "sleep 30 & echo $! > sleep.pid; printf 'door running\\r\\n'; wait\r\n");
    Call call(node, On(Kind::kTcp));
    ASSERT_TRUE(call.caller().WaitFor("Command ")) << Why(call, node);
    ASSERT_TRUE(call.caller().Send("d"));
    ASSERT_TRUE(call.caller().WaitFor("door running")) << Why(call, node);
    const pid_t sleeper = pid_t(std::stol(node.Read("sleep.pid")));
    ASSERT_EQ(kill(sleeper, 0), 0);
    switch (c.end) {
      case End::kHupToTheNode: call.HangUp(); break;
      case End::kTermToVelnode: call.Signal(SIGTERM); break;
      case End::kLineClosed: call.caller().Close(); break;
    }
    EXPECT_EQ(call.WaitExit(10000), 0) << Why(call, node);
    EXPECT_TRUE(kill(sleeper, 0) != 0 && errno == ESRCH) << "the batch's sleep outlived velnode";
    EXPECT_NE(node.Log().find("velnode node - DOOR32: the call ended while a door ran: removed "),
              std::string::npos)
        << node.Log();
    if (kill(sleeper, 0) == 0) kill(sleeper, SIGKILL);
  }
}

// Temporaries of rewrites killed before their rename: velnode --new-call
// removes those of the hand-off files, the door at its start those of the
// drop files and node records too; a live process's temporary, and a name
// that is none of the door's files, stay.
TEST(HostsE2e, TemporariesOfKilledRewritesAreRemoved) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string gone = std::to_string(dead), alive = std::to_string(getpid());
  struct Case {
    std::string name;
    bool removed;
    const char* by;  // the program that logs it
  };
  const Case cases[] = {
      {".Vetemp.tmp." + gone + ".3.tmp", true, "velnode"},
      {".Vetemp.bat." + gone + ".4.tmp", true, "velnode"},
      {".DOOR32.SYS." + gone + ".1.tmp", true, "velmora"},
      {"nwork/.doors.tmp." + gone + ".2.tmp", true, "velmora"},
      {".Vetemp.tmp." + alive + ".5.tmp", false, ""},
      {".notes.txt." + gone + ".1.tmp", false, ""},
      {".DOOR32.SYS." + gone + ".x.tmp", false, ""},
  };
  Node node("DOOR32");
  node.WriteDoor32(45);
  for (const Case& c : cases) node.Write(c.name, "half a rewrite");
  Call call(node, On(Kind::kTcp));
  ASSERT_TRUE(call.caller().WaitFor("Command ")) << Why(call, node);
  for (const Case& c : cases) {
    EXPECT_EQ(node.Exists(c.name), !c.removed) << c.name;
    const size_t at = node.Log().find(node / c.name);
    EXPECT_EQ(at != std::string::npos, c.removed) << c.name << "\n" << node.Log();
    if (c.removed && at != std::string::npos) {
      const size_t lineStart = node.Log().rfind('\n', at) + 1;
      EXPECT_NE(node.Log().find(std::string(c.by) + " node ", lineStart), std::string::npos);
      EXPECT_LT(node.Log().find(std::string(c.by) + " node ", lineStart), at) << node.Log();
    }
  }
  EXPECT_NE(node.Log().find("velnode node - DOOR32: a new call: temporaries of a killed rewrite: removed "),
            std::string::npos)
      << node.Log();
  ASSERT_TRUE(call.caller().Send("x"));
  EXPECT_EQ(call.WaitExit(), 0);
}
