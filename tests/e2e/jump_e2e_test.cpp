// SPDX-License-Identifier: BSD-2-Clause
// velhop as built: from a Tribbs menu into a menu of the door through the
// node runner, and its local-screen colours on a terminal only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "support/pty_runner.h"
#include "support/scratch_dir.h"
#include "support/vt_screen.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;
using testsupport::SourcePath;
using testsupport::VtScreen;

// Stands in for Tribbs: the caller's first menu choice runs velhop, and
// when the node comes back to Tribbs the caller logs off.
const char* kTribbs = R"(#!/bin/sh
if [ -e tribbs-ran ]; then exit 0; fi
: > tribbs-ran
exec "$VELHOP" . GAMES "$1"
)";

std::string DoorsTmp(int16_t callMinutes) {
  std::string rec(256, '\0');
  rec[6] = static_cast<char>(callMinutes & 0xff);
  rec[7] = static_cast<char>(callMinutes >> 8);
  return rec;  // tribbsMenu 0: the caller is in Tribbs's Door menu
}

std::string ScreenText(const std::string& output) {
  VtScreen vt;
  vt.Feed(output);
  std::string text;
  for (int y = 1; y <= 25; ++y) text += vt.Row(y) + "\n";
  return text;
}

TEST(JumpE2e, JumpsIntoTheDoorsMenuWithTheMinutesCarriedOver) {
  ScratchDir node(SourcePath("demo"));
  std::string cfg = node.Read("Velmora.cfg");
  node.Write("Velmora.cfg",
             cfg + (cfg.empty() || cfg.back() == '\n' ? "" : "\r\n") + "GAMES,Arcade\r\n");
  node.Write("TRIBBS.SYS",
             "1\r\nDemo Caller\r\n\r\n100\r\nN\r\nN\r\n42\r\n\r\n\r\n\r\n1\r\n0\r\n0\r\n");
  node.Write("nwork/doors.tmp", DoorsTmp(60));
  node.Write("nwork/callers.log", "");
  node.Write("GAMES.mnu", "0,EXIT,Q,\r\n");
  node.Write("prompt.def", "[@MENU@] left @TIMELEFT@ on @TIMEON@: ");
  node.Write("tribbs.sh", kTribbs);
  std::filesystem::permissions(node / "tribbs.sh", std::filesystem::perms::owner_all);

  PtyRunner run;
  PtyOptions options;
  options.args = {"--door", node / "tribbs.sh", "Velmora.cfg"};
  options.env = {"VELHOP=" + BuiltProgram("velhop"), "VELMORA_LINE"};
  options.cwd = node.Path();
  ASSERT_TRUE(run.Start(BuiltProgram("velnode"), options)) << run.Error();

  ASSERT_TRUE(run.WaitFor("Arcade Menu", 20000)) << ScreenText(run.Output());
  run.Drain(300);
  const std::string screen = ScreenText(run.Output());
  // A minute may turn between the jump and the door's start.
  EXPECT_TRUE(std::regex_search(screen, std::regex(R"(\[Arcade Menu\] left (42 on 18|41 on 19):)")))
      << screen;
  EXPECT_FALSE(node.Exists("Vetemp.tmp"));  // the door's resume took it
  EXPECT_FALSE(node.Exists("Vetemp.bat"));

  ASSERT_TRUE(run.Write("q"));
  EXPECT_EQ(run.WaitExit(20000), 0) << ScreenText(run.Output());
  const std::string log = node.Read("nwork/callers.log");
  EXPECT_EQ(log.rfind("    Selected Velmora GAMES from the Tribbs Door Menu.\r\n"
                      "        Returned from door at ",
                      0),
            0u)
      << log;
}

// velhop run into a menu of the door in `dir`; its exit code, and its peak
// resident memory in KiB in `peakKiB`.
int RunVelhopForPeak(const std::string& dir, long* peakKiB) {
  const std::string velhop = BuiltProgram("velhop");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull < 0 || ::dup2(devnull, 1) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execl(velhop.c_str(), velhop.c_str(), ".", "GAMES", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return -1;
  *peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tribbs.sys of 200 MB costs velhop a window of memory, whether the bulk
// lies past line 7 (never read) or inside a line before it (skipped a
// window at a time). The files are sparse: the bulk is one run of NULs.
TEST(JumpE2e, ATwoHundredMegabyteTribbsSysCostsAWindowOfMemory) {
  constexpr off_t kHuge = 200'000'000;
  struct Case {
    const char* name;
    std::string head;  // then the hole, then `tail`
    std::string tail;
  };
  const Case cases[] = {
      {"BulkPastLine7", "1\r\nCaller\r\n\r\n100\r\nN\r\nN\r\n42\r\n", "\r\n"},
      {"BulkInsideLine3", "1\r\nCaller\r\n", "\r\n100\r\nN\r\nN\r\n42\r\n"},
  };
  ScratchDir small;
  small.Write("nwork/doors.tmp", DoorsTmp(60));
  small.Write("tribbs.sys", std::string(cases[0].head) + cases[0].tail);
  long smallPeak = 0;
  ASSERT_EQ(RunVelhopForPeak(small.Path(), &smallPeak), 1);

  for (const Case& c : cases) {
    ScratchDir node;
    node.Write("nwork/doors.tmp", DoorsTmp(60));
    const std::string path = node / "tribbs.sys";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << c.name;
    ASSERT_EQ(::pwrite(fd, c.head.data(), c.head.size(), 0), ssize_t(c.head.size())) << c.name;
    ASSERT_EQ(::pwrite(fd, c.tail.data(), c.tail.size(), kHuge), ssize_t(c.tail.size())) << c.name;
    ::close(fd);
    long peak = 0;
    ASSERT_EQ(RunVelhopForPeak(node.Path(), &peak), 1) << c.name;
    EXPECT_LT(peak - smallPeak, 1024) << c.name << ": peak " << peak << " KiB against " << smallPeak;
    // The minutes left still come from line 7.
    const std::string resume = node.Read("Vetemp.tmp");
    ASSERT_EQ(resume.size(), 19u) << c.name;
    EXPECT_EQ(resume[11], 42) << c.name;
  }
}

TEST(JumpE2e, ColoursOnATerminalOnly) {
  ScratchDir dir;
  PtyRunner run;
  PtyOptions options;
  options.args = {dir / "no-node", "TRIBMAIN"};
  options.cwd = dir.Path();
  ASSERT_TRUE(run.Start(BuiltProgram("velhop"), options)) << run.Error();
  EXPECT_EQ(run.WaitExit(20000), 0);
  EXPECT_NE(run.Output().find("\x1b[0;1;33;40mVelhop for use with Velmora"), std::string::npos);

  const std::string command =
      "cd '" + dir.Path() + "' && '" + BuiltProgram("velhop") + "' no-node TRIBMAIN > out.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(dir.Read("out.txt"),
            "Velhop for use with Velmora to \"Jump\" from menu to menu version 2.0\n");
}

}  // namespace
