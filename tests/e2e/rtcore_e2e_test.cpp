// The door runtime as a program: velmora_core_demo (start-up, one key, end)
// run under a pseudo-terminal, as a sysop would start it for a local logon.
#include <gtest/gtest.h>

#include <csignal>

#include "support/pty_runner.h"
#include "support/scratch_dir.h"
#include "support/vt_screen.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;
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
    PtyOptions options;
    options.args = {"Node.cfg", "/L"};
    options.cwd = dir_.Path();
    ASSERT_TRUE(pty.Start(BuiltProgram("velmora_core_demo"), options)) << pty.Error();
    ASSERT_TRUE(WaitForScreenText(pty, "Please enter your name:")) << pty.Output();
    pty.Write("Sig Tester\r");
    ASSERT_TRUE(WaitForScreenText(pty, "(LOCAL)")) << pty.Output();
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
