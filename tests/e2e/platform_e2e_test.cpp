// SPDX-License-Identifier: BSD-2-Clause
// The built door with the caller on its standard input and output, as a
// Linux BBS runs a native door on a pseudo-terminal: the caller's bytes pass
// untranslated, nothing of the sysop's local picture reaches the caller, the
// console named for the sysop gets that picture, and a hang-up ends the door
// with exit code 0 and the terminal back in its normal mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include "support/pty_runner.h"
#include "support/scratch_dir.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;
using testsupport::SourcePath;

// Answers the two probes: no RIPscript, ANSI present.
void AnswerProbes(PtyRunner& door) {
  ASSERT_TRUE(door.WaitFor("\x1b[!")) << door.Output();
  door.Write("x");
  ASSERT_TRUE(door.WaitFor("\x1b[6n")) << door.Output();
  door.Write("\x1b[1;1R");
}

std::string ReadAvailable(int fd) {
  std::string out;
  char buf[65536];
  struct pollfd p {
    fd, POLLIN, 0
  };
  while (::poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    out.append(buf, size_t(r));
  }
  return out;
}

TEST(PlatformE2e, StdioCallerGetsOnlyTheDoorsBytes) {
  ScratchDir node(SourcePath("demo"));
  PtyRunner door;
  PtyOptions o;
  o.args = {"Velmora.cfg"};
  o.cwd = node.Path();
  o.env = {"VELMORA_LINE=stdio", "VELMORA_CONSOLE"};
  ASSERT_TRUE(door.Start(BuiltProgram("velmora"), o)) << door.Error();
  AnswerProbes(door);
  ASSERT_TRUE(door.WaitFor("Main", 5000)) << door.Output();
  door.Drain(300);
  const std::string& seen = door.Output();
  // The local renderer's marks: the status line's colours and its cursor
  // hiding. The door itself sends neither.
  EXPECT_EQ(seen.find("\x1b[0;30;47m"), std::string::npos);
  EXPECT_EQ(seen.find("\x1b[?25l"), std::string::npos);
  EXPECT_EQ(seen.find("\r\r\n"), std::string::npos);  // line ends as sent: no output translation
  EXPECT_NE(seen.find("\r\n"), std::string::npos);

  door.Signal(SIGHUP);
  EXPECT_EQ(door.WaitExit(10000), 0);
  EXPECT_TRUE(door.TerminalInNormalMode());
}

TEST(PlatformE2e, SysopWatchesAStdioSessionOnTheConsole) {
  int master, slave;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ScratchDir node(SourcePath("demo"));
  PtyRunner door;
  PtyOptions o;
  o.args = {"Velmora.cfg"};
  o.cwd = node.Path();
  o.env = {"VELMORA_LINE=stdio", std::string("VELMORA_CONSOLE=") + name};
  ASSERT_TRUE(door.Start(BuiltProgram("velmora"), o)) << door.Error();
  AnswerProbes(door);
  ASSERT_TRUE(door.WaitFor("Main", 5000)) << door.Output();
  door.Drain(300);
  std::string console = ReadAvailable(master);
  EXPECT_NE(console.find("\x1b[0;30;47m"), std::string::npos);  // the status line, black on grey
  EXPECT_EQ(door.Output().find("\x1b[0;30;47m"), std::string::npos);

  door.Signal(SIGHUP);
  EXPECT_EQ(door.WaitExit(10000), 0);
  ::close(master);
  ::close(slave);
}

TEST(PlatformE2e, StartupErrorOfAStdioDoorStaysOffTheCallersLine) {
  ScratchDir node(SourcePath("demo"));
  PtyRunner door;
  PtyOptions o;
  o.args = {"Missing.cfg"};
  o.cwd = node.Path();
  o.env = {"VELMORA_LINE=stdio", "VELMORA_CONSOLE"};
  ASSERT_TRUE(door.Start(BuiltProgram("velmora"), o)) << door.Error();
  EXPECT_EQ(door.WaitExit(10000), 0);
  EXPECT_EQ(door.Output().find("\xe2\x96\xa0"), std::string::npos)
      << door.Output();  // the FEh square
  EXPECT_EQ(door.Output().find("Unable to open"), std::string::npos);
  EXPECT_TRUE(door.TerminalInNormalMode());
}

}  // namespace
