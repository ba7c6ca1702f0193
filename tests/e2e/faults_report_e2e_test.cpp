// SPDX-License-Identifier: BSD-2-Clause
// A damaged Vetemp.tmp whose menu name is a terminal title sequence: the
// built velmora stops on the menu file it cannot open, and its report on
// standard error names that file with the control bytes spelt out, so the
// sysop's terminal shows them instead of acting on them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/faults_node.h"
#include "support/pty_runner.h"
#include "support/scratch_dir.h"
#include "support/vt_screen.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::FaultLaunch;
using testsupport::FaultNode;
using testsupport::PtyRunner;
using testsupport::ScratchDir;

std::string ResumeRecordFor(const std::string& menu) {
  std::string r(19, '\0');
  r[2] = char(menu.size());  // returning 0, then the menu name's length and characters
  r.replace(3, menu.size(), menu);
  r[11] = 30;  // minutes left
  r[17] = 3;   // help level
  return r;
}

// The report is one line on standard error, control bytes spelt out; with
// no log file the log line is that line (the failure is not told twice).
TEST(FaultsReportE2e, ControlBytesInTheFatalReportAreSpeltOut) {
  const struct {
    const char* name;
    std::vector<std::string> env;
    const char* starts;  // how the line begins after the program's or the log's name
  } cases[] = {
      {"a log file", {}, "velmora: I/O error 2"},
      {"no log file", {"VELMORA_LOG"}, "fatal stop, exit code 2: I/O error 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultNode node;
    node.Write("Vetemp.tmp", ResumeRecordFor("\x1b]0;pw\x07"));
    node.Write("Vetemp.bat", "@ECHO OFF\r\n");
    ScratchDir errors;
    testsupport::StderrPipe stderrPipe(errors / "stderr");
    PtyRunner run;
    FaultLaunch launch;
    launch.args = {"Velmora.cfg", "/L"};
    launch.env = c.env;
    launch.cwd = node.Path();
    launch.stderrPath = stderrPipe.Path();
    ASSERT_TRUE(StartWithStderrFile(run, BuiltProgram("velmora"), launch)) << run.Error();
    ASSERT_TRUE(testsupport::WaitForScreenText(run, "Please enter your name:", 10000))
        << testsupport::PictureText(run);
    run.Write("Sysop\r");

    EXPECT_EQ(run.WaitExit(10000), 2) << testsupport::PictureText(run);  // file not found
    // Without a log file the start's log line comes first.
    std::string report = stderrPipe.Read();
    if (const size_t start = report.find(": local logon, caller "); start != std::string::npos)
      report.erase(0, report.find('\n', start) + 1);
    EXPECT_NE(report.find(c.starts), std::string::npos) << testing::PrintToString(report);
    EXPECT_NE(report.find("^[]0;pw^G"), std::string::npos) << testing::PrintToString(report);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.find('\n'), report.size() - 1)
        << "one line: " << testing::PrintToString(report);
    for (size_t i = 0; i + 1 < report.size(); ++i) {
      const unsigned char ch = static_cast<unsigned char>(report[i]);
      EXPECT_TRUE(ch >= 0x20 && ch != 0x7F)
          << "control byte at " << i << ": " << testing::PrintToString(report);
    }
  }
}

}  // namespace
