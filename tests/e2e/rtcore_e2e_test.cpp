// SPDX-License-Identifier: BSD-2-Clause
// The door runtime as a program: velmora_core_demo (start-up, one key, end)
// run under a pseudo-terminal, as a sysop would start it for a local logon.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/pty_runner.h"
#include "support/scratch_dir.h"
#include "support/vt_screen.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;
using testsupport::PictureOf;
using testsupport::VtScreen;
using testsupport::WaitForScreenText;

const char* kConfig = "GAP\r\n.\r\nE2E BBS\r\nE2E Sysop\r\n0\r\nYES\r\nYES\r\n";
const char* kFehUtf8 = "\xe2\x96\xa0";  // the small filled square

class CoreE2e : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Write("Node.cfg", kConfig); }
  bool Start(std::vector<std::string> args) {
    PtyOptions options;
    options.args = std::move(args);
    options.cwd = dir_.Path();
    bool started = pty_.Start(BuiltProgram("velmora_core_demo"), options);
    EXPECT_TRUE(started) << pty_.Error();
    return started;
  }
  // Starts the core demo on its own terminal, logs on locally as `name` and
  // waits for the status line; for tests that run one program per case.
  ::testing::AssertionResult StartLoggedOn(PtyRunner& pty, const std::string& name,
                                           std::vector<std::string> env = {}) {
    PtyOptions options;
    options.args = {"Node.cfg", "/L"};
    options.cwd = dir_.Path();
    options.env = std::move(env);
    if (!pty.Start(BuiltProgram("velmora_core_demo"), options))
      return ::testing::AssertionFailure() << pty.Error();
    if (!WaitForScreenText(pty, "Please enter your name:"))
      return ::testing::AssertionFailure() << pty.Output();
    pty.Write(name + "\r");
    if (!WaitForScreenText(pty, "(LOCAL)")) return ::testing::AssertionFailure() << pty.Output();
    return ::testing::AssertionSuccess();
  }
  // Logs on locally as `name` and waits for the status line.
  void LogOn(const std::string& name) {
    ASSERT_TRUE(Start({"Node.cfg", "/l"}));
    ASSERT_TRUE(WaitForScreenText(pty_, "Please enter your name:")) << pty_.Output();
    ASSERT_TRUE(pty_.Write(name + "\r"));
    ASSERT_TRUE(WaitForScreenText(pty_, "(LOCAL)")) << pty_.Output();
    pty_.Drain(100);
  }
  VtScreen Picture() {
    VtScreen vt;
    vt.Feed(pty_.Output());
    return vt;
  }
  ScratchDir dir_;
  PtyRunner pty_;
};

TEST_F(CoreE2e, LocalLogonWaitsForOneKeyAndEnds) {
  ASSERT_TRUE(Start({"Node.cfg", "/L"}));
  ASSERT_TRUE(WaitForScreenText(pty_, "Please enter your name:")) << pty_.Output();
  ASSERT_TRUE(pty_.Write("\r"));  // empty: asked again
  ASSERT_TRUE(WaitForScreenText(pty_, "Please enter your name:", 5000, 3)) << pty_.Output();
  VtScreen prompt = Picture();
  EXPECT_EQ(prompt.Row(1), std::string(kFehUtf8) + " Local Logon");
  EXPECT_EQ(prompt.Row(2), std::string(kFehUtf8) + " Please enter your name:");
  EXPECT_EQ(prompt.Row(3), std::string(kFehUtf8) + " Please enter your name:");

  ASSERT_TRUE(pty_.Write("Sysop Sam\r"));
  ASSERT_TRUE(WaitForScreenText(pty_, "(LOCAL)")) << pty_.Output();
  pty_.Drain(100);
  VtScreen vt = Picture();
  for (int y = 1; y <= 23; ++y) EXPECT_EQ(vt.Row(y), "") << "row " << y << " cleared";
  EXPECT_EQ(vt.Row(24).substr(0, 10), " Sysop Sam");
  EXPECT_NE(vt.Row(25).find("[HOME] For Help"), std::string::npos);
  EXPECT_NE(vt.Row(25).find("(LOCAL)"), std::string::npos);
  for (int x : {1, 2, 40, 80}) {
    EXPECT_EQ(vt.Fg(x, 24), 0) << "black on grey at " << x;
    EXPECT_EQ(vt.Bg(x, 24), 7) << "black on grey at " << x;
    EXPECT_EQ(vt.Bg(x, 25), 7);
  }
  EXPECT_EQ(vt.CursorY(), 1);

  ASSERT_TRUE(pty_.Write("x"));
  EXPECT_EQ(pty_.WaitExit(), 0);
  EXPECT_TRUE(pty_.TerminalInNormalMode());
  VtScreen end = Picture();
  EXPECT_EQ(end.Row(1), "ending: normal, key 120");
  EXPECT_EQ(end.Row(24), "") << "the status rows are cleared at the end";
  EXPECT_EQ(end.Row(25), "");
}

TEST_F(CoreE2e, StartupErrorStaysReadableAfterExit) {
  struct Case { std::vector<std::string> args; std::string message; };
  const Case cases[] = {
      {{}, " ERROR: Config file name not specified on command line!"},
      {{"Missing.cfg"}, " ERROR: Unable to open file 'Missing.cfg'!"},
      {{"Node.cfg"}, " ~"},  // no drop file in the node: the reader's own message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    PtyRunner pty;
    PtyOptions options;
    options.args = c.args;
    options.cwd = dir_.Path();
    ASSERT_TRUE(pty.Start(BuiltProgram("velmora_core_demo"), options)) << pty.Error();
    EXPECT_EQ(pty.WaitExit(), 0);
    EXPECT_TRUE(pty.TerminalInNormalMode());
    VtScreen vt;
    vt.Feed(pty.Output());
    std::string expected = std::string(kFehUtf8) + c.message;
    if (c.message.back() == '~') {
      EXPECT_EQ(vt.Row(1).substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1));
    } else {
      EXPECT_EQ(vt.Row(1), expected);
    }
    EXPECT_GE(vt.Bells(), 1) << "the start-up error rings";
    EXPECT_GE(vt.CursorY(), 2) << "the shell's prompt comes below the message";
  }
}

TEST_F(CoreE2e, SignalsEndNormally) {
  struct Case { int sig; const char* shown; };
  const Case cases[] = {{SIGTERM, ""}, {SIGINT, ""}, {SIGHUP, "Loss of Carrier Detected!  Returning to BBS!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    PtyRunner pty;
    ASSERT_TRUE(StartLoggedOn(pty, "Sig Tester"));
    pty.Drain(100);
    pty.Signal(c.sig);
    EXPECT_EQ(pty.WaitExit(), 0);
    EXPECT_TRUE(pty.TerminalInNormalMode());
    VtScreen vt;
    vt.Feed(pty.Output());
    EXPECT_EQ(vt.Row(24), "") << "DoorExit ran";
    if (*c.shown) {
      bool shown = false;
      for (int y = 1; y <= 23; ++y) shown = shown || vt.Row(y) == c.shown;
      EXPECT_TRUE(shown) << pty.Output();
    }
  }
}

// Every end takes the one exit path: the status rows cleared, the terminal
// back in its normal mode, a report (when there is one) below the picture.
TEST_F(CoreE2e, EveryEndTakesTheExitPath) {
  struct Case { const char* how; int exit; const char* report; };
  const Case cases[] = {
      {"halt:0", 0, nullptr},
      {"halt:7", 7, nullptr},
      {"fatal:3", 3, "I/O error 3 (path not found): Demo.mnu"},
      {"fatal:101", 101, "I/O error 101 (write fault): Demo.mnu"},
      {"alloc", 203, "out of memory"},
      {"throw", 255, "run-time error: demo failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    PtyRunner pty;
    ASSERT_TRUE(StartLoggedOn(pty, "Exit Tester", {std::string("CORE_DEMO_END=") + c.how}));
    pty.Write("k");
    EXPECT_EQ(pty.WaitExit(), c.exit);
    EXPECT_TRUE(pty.TerminalInNormalMode());
    VtScreen vt = PictureOf(pty);
    EXPECT_EQ(vt.Row(1), std::string("ending: ") + c.how + ", key 107");
    if (c.report) {
      const std::string program = BuiltProgram("velmora_core_demo");
      EXPECT_NE(pty.Output().find(program + ": " + c.report + "\r\n"), std::string::npos) << pty.Output();
      // The row holds the report's first 80 characters; a long build path
      // wraps the rest onto the next row.
      const std::string head = (program + ": ").substr(0, 80);
      EXPECT_EQ(vt.Row(2).rfind(head, 0), 0u) << "the report starts below the picture";
      EXPECT_EQ(vt.Row(24), "");
    } else {
      EXPECT_EQ(vt.Row(24), "") << "the status rows are cleared";
      EXPECT_EQ(pty.Output().find("error"), std::string::npos);
    }
  }
}

// Keys as terminals send them reach the door as PC keys: an ESC alone is
// ESC; a function key the door has no use for is swallowed, not passed on.
TEST_F(CoreE2e, TerminalKeysDecoded) {
  struct Case { std::vector<std::string> writes; const char* shown; };
  const Case cases[] = {
      {{"\x1b"}, "key 27"},
      {{"\x1b[A", "\x1b[15~", "\x1bOP", "q"}, "key 113"},  // up, F5, F1: swallowed
      {{"\r"}, "key 13"},
      {{"\x7f"}, "key 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    PtyRunner pty;
    ASSERT_TRUE(StartLoggedOn(pty, "Key Tester"));
    for (const std::string& w : c.writes) {
      pty.Write(w);
      pty.Drain(100);
    }
    EXPECT_EQ(pty.WaitExit(), 0);
    EXPECT_EQ(PictureOf(pty).Row(1), std::string("ending: normal, ") + c.shown);
  }
}

TEST_F(CoreE2e, SysopKeysFromTheTerminal) {
  LogOn("Key Tester");
  // Home as the terminal sends it: the key help.
  pty_.Write("\x1b[H");
  ASSERT_TRUE(WaitForScreenText(pty_, "[F6] Take 5 Minutes")) << pty_.Output();
  // F6 twice, then Home back (another of its forms): 50 minutes left.
  pty_.Write("\x1b[17~");
  pty_.Drain(50);
  pty_.Write("\x1b[17~");
  pty_.Drain(50);
  pty_.Write("\x1b[1~");
  ASSERT_TRUE(WaitForScreenText(pty_, "Time Left : 50")) << pty_.Output();
  // F9 ends at once.
  pty_.Write("\x1b[20~");
  EXPECT_EQ(pty_.WaitExit(), 0);
  EXPECT_TRUE(pty_.TerminalInNormalMode());
}

}  // namespace

// A remote caller on a pseudo-terminal line: the test holds the caller's end.
namespace {

class CallerLine {
 public:
  CallerLine() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      const char* name = ::ptsname(master_);
      if (name) slavePath_ = name;
    }
  }
  ~CallerLine() { HangUp(); }
  const std::string& SlavePath() const { return slavePath_; }
  void Send(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
  // What the door sent, read for up to `ms`.
  std::string Received(int ms) {
    std::string out;
    struct pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
      char buf[512];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
      ms = 50;
    }
    return out;
  }
  void HangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

std::string DoorSys(const std::string& port, int rate) {
  std::vector<std::string> lines(36, "x");
  lines[0] = port;
  lines[1] = std::to_string(rate);
  lines[3] = "1";
  lines[9] = "Remote Rita";
  lines[10] = "Townsville";
  lines[11] = "555-1234";
  lines[14] = "20";
  lines[18] = "45";
  lines[19] = "GR";
  lines[35] = "Rita";
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

class RemoteE2e : public CoreE2e {
 protected:
  void StartRemote(const std::string& lockedRate) {
    dir_.Write("Node.cfg", "GAP\r\n.\r\nE2E BBS\r\nE2E Sysop\r\n" + lockedRate + "\r\nYES\r\nYES\r\n");
    dir_.Write("DOOR.SYS", DoorSys("COM1:", 2400));
    ASSERT_FALSE(caller_.SlavePath().empty());
    PtyOptions options;
    options.args = {"Node.cfg"};
    options.cwd = dir_.Path();
    options.env = {"VELMORA_LINE=" + caller_.SlavePath()};
    ASSERT_TRUE(pty_.Start(BuiltProgram("velmora_core_demo"), options)) << pty_.Error();
    ASSERT_TRUE(WaitForScreenText(pty_, "Remote Rita", 5000, 24)) << pty_.Output();
    // One frame of the status rows can reach the terminal in two reads: the
    // caller's name on row 24 comes before row 25, whose last field is the
    // time left.
    ASSERT_TRUE(WaitForScreenText(pty_, "Time Left :", 5000, 25)) << pty_.Output();
  }
  CallerLine caller_;
};

TEST_F(RemoteE2e, CallerKeyEndsTheWait) {
  StartRemote("19200");
  VtScreen vt = PictureOf(pty_);
  EXPECT_NE(vt.Row(25).find("(2400)"), std::string::npos) << "the caller's rate, not the locked one";
  EXPECT_NE(vt.Row(25).find("Security Level: 20"), std::string::npos);
  EXPECT_NE(vt.Row(25).find("Time Left : 45"), std::string::npos);
  // The line runs at the locked rate.
  int slave = ::open(caller_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  struct termios t {};
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), speed_t(B19200));
  ::close(slave);

  caller_.Send("k");
  EXPECT_EQ(pty_.WaitExit(), 0);
  EXPECT_EQ(caller_.Received(500), "ending: normal, key 107\x1b[0;37;40m\r\n\x1b[0;37;40m" "\x1b[0;37;40m")
      << "the last line, then the colour reset of the exit";
  EXPECT_TRUE(pty_.TerminalInNormalMode());
}

// A caller who hangs up at a prompt frees the node at once, not after the
// inactivity time-out.
TEST_F(RemoteE2e, HangUpDuringTheWaitEndsAtOnce) {
  StartRemote("0");
  caller_.HangUp();
  EXPECT_EQ(pty_.WaitExit(5000), 0);
  VtScreen vt = PictureOf(pty_);
  bool shown = false;
  for (int y = 1; y <= 23; ++y) shown = shown || vt.Row(y) == "Loss of Carrier Detected!  Returning to BBS!";
  EXPECT_TRUE(shown) << pty_.Output();
  EXPECT_TRUE(pty_.TerminalInNormalMode());
}

}  // namespace

namespace {

// The door itself on a scratch copy of the demo node: a local logon brings
// up the status line in black on grey; F9 from the terminal ends it with exit
// code 0 and leaves the terminal as it was.
TEST(VelmoraE2e, LocalLogonAndF9) {
  ScratchDir node(testsupport::SourcePath("demo"));
  PtyRunner pty;
  PtyOptions options;
  options.args = {"Velmora.cfg", "/L"};
  options.cwd = node.Path();
  ASSERT_TRUE(pty.Start(BuiltProgram("velmora"), options)) << pty.Error();
  ASSERT_TRUE(WaitForScreenText(pty, "Please enter your name:")) << pty.Output();
  pty.Write("Demo Sysop\r");
  ASSERT_TRUE(WaitForScreenText(pty, "(LOCAL)")) << pty.Output();
  pty.Drain(200);
  VtScreen vt = PictureOf(pty);
  EXPECT_EQ(vt.Row(24).substr(0, 11), " Demo Sysop");
  EXPECT_EQ(vt.Fg(2, 24), 0);
  EXPECT_EQ(vt.Bg(2, 24), 7);
  EXPECT_NE(vt.Row(25).find("Security Level: 0"), std::string::npos);
  pty.Write("\x1b[20~");
  EXPECT_EQ(pty.WaitExit(), 0);
  EXPECT_TRUE(pty.TerminalInNormalMode());
  EXPECT_EQ(PictureOf(pty).Row(24), "");
}

}  // namespace
