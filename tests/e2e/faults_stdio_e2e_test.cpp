// SPDX-License-Identifier: BSD-2-Clause
// A caller on standard input and output (VELMORA_LINE=stdio), as Linux BBSes
// run native doors on the caller's pseudo-terminal, with standard error on
// that same terminal: a fatal stop's report belongs to the sysop and must not
// reach the caller. The sysop's console, when VELMORA_CONSOLE names one, gets
// it instead.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "support/faults_node.h"
#include "support/pty_runner.h"
#include "support/scratch_dir.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::CallerPty;
using testsupport::FaultNode;
using testsupport::PtyOptions;
using testsupport::PtyRunner;

TEST(FaultsStdioE2e, FatalStopReportStaysOffTheCallersTerminal) {
  struct Case {
    const char* name;
    bool console;      // VELMORA_CONSOLE names the sysop's terminal
    bool stderrApart;  // the BBS sent standard error elsewhere
  };
  const Case cases[] = {
      {"standard error on the caller's terminal, no console", false, false},
      {"standard error on the caller's terminal, a console", true, false},
      {"standard error apart", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultNode node;
    CallerPty sysop;  // its slave is the sysop's console terminal
    ASSERT_TRUE(sysop.Ok());
    testsupport::ScratchDir errors;
    testsupport::StderrPipe stderrPipe(errors / "stderr");
    PtyRunner caller;
    testsupport::FaultLaunch launch;
    launch.args = {"Velmora.cfg"};
    launch.env = {"VELMORA_LINE=stdio", c.console ? "VELMORA_CONSOLE=" + sysop.SlavePath() : "VELMORA_CONSOLE"};
    launch.cwd = node.Path();
    if (c.stderrApart) {
      launch.stderrPath = stderrPipe.Path();
      ASSERT_TRUE(StartWithStderrFile(caller, BuiltProgram("velmora"), launch)) << caller.Error();
    } else {
      PtyOptions options;
      options.args = launch.args;
      options.env = launch.env;
      options.cwd = launch.cwd;
      ASSERT_TRUE(caller.Start(BuiltProgram("velmora"), options)) << caller.Error();
    }
    ASSERT_TRUE(caller.WaitFor("\x1b[!", 10000)) << caller.Output();
    caller.Write("\x1b");
    ASSERT_TRUE(caller.WaitFor("\x1b[6n", 10000)) << caller.Output();
    caller.Write("\x1b[24;80R");
    ASSERT_TRUE(caller.WaitFor("Choose: ", 10000)) << caller.Output();

    const struct rlimit lim{64, 64};  // neither TRIBBS.SYS nor doors.tmp fits any more
    ASSERT_EQ(::prlimit(caller.Pid(), RLIMIT_FSIZE, &lim, nullptr), 0);
    caller.Write("x");
    EXPECT_EQ(caller.WaitExit(10000), 101);
    EXPECT_EQ(caller.Output().find("I/O error"), std::string::npos) << caller.Output();
    if (c.console) {
      EXPECT_TRUE(sysop.WaitFor("I/O error 101", caller, 0, 2000)) << sysop.Seen();
    }
    if (c.stderrApart) {
      EXPECT_NE(stderrPipe.Read().find("I/O error 101"), std::string::npos);
    }
  }
}

}  // namespace
