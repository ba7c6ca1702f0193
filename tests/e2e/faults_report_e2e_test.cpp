// A damaged Vetemp.tmp whose menu name is a terminal title sequence: the
// built velmora stops on the menu file it cannot open, and its report on
// standard error names that file with the control bytes spelt out, so the
// sysop's terminal shows them instead of acting on them.
#include <gtest/gtest.h>

#include <string>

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

TEST(FaultsReportE2e, ControlBytesInTheFatalReportAreSpeltOut) {
  FaultNode node;
  node.Write("Vetemp.tmp", ResumeRecordFor("\x1b]0;pw\x07"));
  node.Write("Vetemp.bat", "@ECHO OFF\r\n");
  ScratchDir errors;
  testsupport::StderrPipe stderrPipe(errors / "stderr");
  PtyRunner run;
  FaultLaunch launch;
  launch.args = {"Velmora.cfg", "/L"};
  launch.cwd = node.Path();
  launch.stderrPath = stderrPipe.Path();
  ASSERT_TRUE(StartWithStderrFile(run, BuiltProgram("velmora"), launch)) << run.Error();
  ASSERT_TRUE(testsupport::WaitForScreenText(run, "Please enter your name:", 10000)) << testsupport::PictureText(run);
  run.Write("Sysop\r");

  EXPECT_EQ(run.WaitExit(10000), 2) << testsupport::PictureText(run);  // file not found
  const std::string report = stderrPipe.Read();
  EXPECT_NE(report.find("^[]0;pw^G"), std::string::npos) << testing::PrintToString(report);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.find('\n'), report.size() - 1) << "one line: " << testing::PrintToString(report);
  for (size_t i = 0; i + 1 < report.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(report[i]);
    EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "control byte at " << i << ": " << testing::PrintToString(report);
  }
}

}  // namespace
