// SPDX-License-Identifier: BSD-2-Clause
// SIGTERM and SIGHUP while the built velmora waits at a prompt of a local
// logon: the door ends with code 0, puts the terminal back in its normal
// mode and writes nothing (a hang-up is the end of a call, not a goodbye).
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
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

struct SignalCase {
  const char* name;
  int sig;
  const char* keys;    // from the menu prompt to the prompt the signal comes at
  const char* prompt;  // that prompt, as the screen shows it
  const char* program = "velmora";  // or the node runner, which runs velmora
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

const SignalCase kCases[] = {
    {"TermAtTheMenu", SIGTERM, "", "Choose:"},
    {"HupAtTheMenu", SIGHUP, "", "Choose:"},
    {"TermAtThePasswordLine", SIGTERM, "vde", "Password:"},
    {"HupAtThePasswordLine", SIGHUP, "vde", "Password:"},
    {"TermAtThePagePrompt", SIGTERM, "n", "<S>top, <N>onstop, <ENTER> to continue"},
    {"HupAtThePagePrompt", SIGHUP, "n", "<S>top, <N>onstop, <ENTER> to continue"},
    {"TermAtTheGoodbyeQuestion", SIGTERM, "b", "(Y/n)"},
    {"HupAtTheGoodbyeQuestion", SIGHUP, "b", "(Y/n)"},
    {"TermWhilePaging", SIGTERM, "py", "Paging"},
    // The signal goes to the node runner alone, as a BBS ending the node
    // would send it.
    {"TermToTheRunner", SIGTERM, "", "Choose:", "velnode"},
    {"HupToTheRunner", SIGHUP, "", "Choose:", "velnode"},
};

class FaultsSignalE2e : public ::testing::TestWithParam<SignalCase> {};

TEST_P(FaultsSignalE2e, EndsWithCodeZeroAndWritesNothing) {
  const SignalCase& c = GetParam();
  FaultNode node;
  ScratchDir errors;
  testsupport::StderrPipe stderrPipe(errors / "stderr");
  PtyRunner run;
  FaultLaunch launch;
  launch.args = {"Velmora.cfg", "/L"};
  launch.cwd = node.Path();
  launch.stderrPath = stderrPipe.Path();
  ASSERT_TRUE(StartWithStderrFile(run, BuiltProgram(c.program), launch)) << run.Error();
  std::string why;
  ASSERT_TRUE(LocalLogonToPrompt(run, &why)) << why;
  if (*c.keys != '\0') {
    run.Write(c.keys);
    ASSERT_TRUE(testsupport::WaitForScreenText(run, c.prompt, 10000)) << testsupport::PictureText(run);
  }
  run.Drain(100);  // the door is in its wait, not still drawing
  const testsupport::FileSnapshot before = testsupport::SnapshotFiles(node.Path());

  run.Signal(c.sig);
  EXPECT_EQ(run.WaitExit(10000), 0) << testsupport::PictureText(run);
  EXPECT_TRUE(run.TerminalInNormalMode());
  EXPECT_EQ(testsupport::DescribeDifferences(before, testsupport::SnapshotFiles(node.Path())), "");
  EXPECT_EQ(stderrPipe.Read(), "") << "a signal is no I/O error";
  if (c.sig == SIGHUP) {
    const std::string picture = testsupport::PictureText(run);
    EXPECT_NE(picture.find("Loss of Carrier Detected!  Returning to BBS!"), std::string::npos) << picture;
  }
}

INSTANTIATE_TEST_SUITE_P(AtEachPrompt, FaultsSignalE2e, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
