// SPDX-License-Identifier: BSD-2-Clause
// velnode as built, driving a scripted stand-in for the door: it must start
// the door again after each exit code 1, run the lines of Vetemp.bat that
// run something, and end with the door's final code.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/pty_runner.h"
#include "support/scratch_dir.h"
#include "velmora_version.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;

// Counts its starts in a file and writes the next batch, so the test sees
// every start and every batch line in one trace.
const char* kScriptedDoor = R"(#!/bin/sh
n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo $n > count
echo "start $n $*" >> trace
case $n in
1) printf '@ECHO OFF\r\nCall echo one >> trace\r\n\r\nCALL \r\n' > Vetemp.bat; exit 1;;
2) printf '@echo off\r\necho two >> trace\r\n' > Vetemp.bat; exit 1;;
*) exit "$FINAL";;
esac
)";

TEST(HandoffRunnerE2e, RunsTheBatchBetweenStartsAndEndsWithTheDoorsCode) {
  for (int final : {0, 7}) {
    ScratchDir dir;
    dir.Write("door.sh", kScriptedDoor);
    std::filesystem::permissions(dir / "door.sh", std::filesystem::perms::owner_all);
    PtyRunner run;
    PtyOptions options;
    options.args = {"--door", dir / "door.sh", "node.cfg", "/L"};
    options.env = {"FINAL=" + std::to_string(final)};
    options.cwd = dir.Path();
    ASSERT_TRUE(run.Start(BuiltProgram("velnode"), options)) << run.Error();
    EXPECT_EQ(run.WaitExit(20000), final);
    EXPECT_EQ(dir.Read("trace"),
              "start 1 node.cfg /L\none\nstart 2 node.cfg /L\ntwo\nstart 3 node.cfg /L\n");
  }
}

TEST(HandoffRunnerE2e, AnInterruptDuringTheBatchLeavesTheRunnerGoing) {
  ScratchDir dir;
  dir.Write("door.sh", R"(#!/bin/sh
if [ -e started ]; then exit 0; fi
touch started
printf 'echo waiting; read answer; echo "got $answer" > answer\n' > Vetemp.bat
exit 1
)");
  std::filesystem::permissions(dir / "door.sh", std::filesystem::perms::owner_all);
  PtyRunner run;
  PtyOptions options;
  options.args = {"--door", dir / "door.sh", "node.cfg"};
  options.cwd = dir.Path();
  ASSERT_TRUE(run.Start(BuiltProgram("velnode"), options)) << run.Error();
  ASSERT_TRUE(run.WaitFor("waiting", 10000)) << run.Output();
  run.Signal(SIGINT);
  run.Write("yes\r");
  EXPECT_EQ(run.WaitExit(20000), 0) << run.Output();
  EXPECT_EQ(dir.Read("answer"), "got yes\n");
}

TEST(HandoffRunnerE2e, ADoorThatCannotStart) {
  ScratchDir dir;
  PtyRunner run;
  PtyOptions options;
  options.args = {"--door", dir / "no-such-door", "node.cfg"};
  options.cwd = dir.Path();
  ASSERT_TRUE(run.Start(BuiltProgram("velnode"), options)) << run.Error();
  EXPECT_EQ(run.WaitExit(20000), 127);
  EXPECT_NE(run.Output().find("cannot start"), std::string::npos);
}

TEST(HandoffRunnerE2e, UsageWithoutAConfiguration) {
  PtyRunner run;
  ASSERT_TRUE(run.Start(BuiltProgram("velnode"))) << run.Error();
  EXPECT_EQ(run.WaitExit(20000), 2);
  EXPECT_NE(run.Output().find("Usage: velnode"), std::string::npos);
}

// --help and --version are the runner's own: the door beside it (which would
// answer --help with its own usage) is never started with them.
TEST(HandoffRunnerE2e, HelpAndVersionAreNotPassedOn) {
  const struct {
    const char* arg;
    const char* shown;
    const char* doorsAnswer;
  } cases[] = {{"--help", "Usage: velnode", "Usage: velmora"},
               {"--version", "velnode " VELMORA_VERSION, "velmora " VELMORA_VERSION}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    PtyRunner run;
    PtyOptions options;
    options.args = {c.arg};
    ASSERT_TRUE(run.Start(BuiltProgram("velnode"), options)) << run.Error();
    EXPECT_EQ(run.WaitExit(20000), 0);
    EXPECT_NE(run.Output().find(c.shown), std::string::npos) << run.Output();
    EXPECT_EQ(run.Output().find(c.doorsAnswer), std::string::npos) << run.Output();
  }
}

}  // namespace
