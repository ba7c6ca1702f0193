// SPDX-License-Identifier: BSD-2-Clause
#include "runner/runner.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/scratch_dir.h"

namespace {

TEST(BatchCommandTest, WhatEachLineRuns) {
  const std::pair<const char*, const char*> cases[] = {
      {"@ECHO OFF", ""},
      {"@echo off", ""},
      {"@Echo Off  ", ""},
      {"", ""},
      {"   ", ""},
      {"CALL ", ""},
      {"CALL", ""},
      {"Call doors/hello.sh", "doors/hello.sh"},
      {"call   ./tw2002 -n 1", "./tw2002 -n 1"},
      {"CALLER.SH", "CALLER.SH"},
      {"./velmora Velmora.cfg", "./velmora Velmora.cfg"},
      {"echo CALL me", "echo CALL me"},
      {"@ECHO ON", "@ECHO ON"},
  };
  for (auto [line, command] : cases) EXPECT_EQ(runner::BatchCommand(line), command) << line;
}

class RunNodeTest : public ::testing::Test {
 protected:
  RunNodeTest() : cwd_(dir_.Path()) {}

  // The door's exit codes in turn; each exit code 1 writes the batch given.
  runner::NodeHooks Hooks(std::deque<std::pair<int, std::string>> runs) {
    runs_ = std::move(runs);
    runner::NodeHooks h;
    h.runProgram = [this](const std::vector<std::string>& argv) {
      starts.push_back(argv);
      if (runs_.empty()) return 99;
      auto [code, batch] = runs_.front();
      runs_.pop_front();
      if (code == 1) dir_.Write("Vetemp.bat", batch);
      return code;
    };
    h.runCommand = [this](const std::string& line) {
      commands.push_back(line);
      return 0;
    };
    h.report = [this](const std::string& text) { reports.push_back(text); };
    return h;
  }

  testsupport::ScratchDir dir_;
  testsupport::ScopedChdir cwd_;
  std::deque<std::pair<int, std::string>> runs_;
  std::vector<std::vector<std::string>> starts;
  std::vector<std::string> commands;
  std::vector<std::string> reports;
};

TEST_F(RunNodeTest, RunsTheBatchWhileTheDoorEndsWithOne) {
  auto hooks = Hooks({{1, "@ECHO OFF\r\nsh doors/hello.sh\r\n\r\n"},
                      {1, "@ECHO OFF\r\nCall ./tw2002\r\n"},
                      {0, ""}});
  EXPECT_EQ(runner::RunNode("/bin/velmora", {"Velmora.cfg", "/L"}, hooks), 0);
  ASSERT_EQ(starts.size(), 3u);
  for (const auto& argv : starts) EXPECT_EQ(argv, (std::vector<std::string>{"/bin/velmora", "Velmora.cfg", "/L"}));
  EXPECT_EQ(commands, (std::vector<std::string>{"sh doors/hello.sh", "./tw2002"}));
}

TEST_F(RunNodeTest, OtherExitCodesEndTheRunner) {
  EXPECT_EQ(runner::RunNode("velmora", {"x.cfg"}, Hooks({{1, "CALL \r\n"}, {5, ""}})), 5);
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(runner::RunNode("velmora", {"x.cfg"}, Hooks({{101, ""}})), 101);
}

TEST_F(RunNodeTest, ADoorThatCannotStart) {
  EXPECT_EQ(runner::RunNode("nowhere", {"x.cfg"}, Hooks({{-1, ""}})), 127);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("nowhere"), std::string::npos);
}

// A signal that tells the node to end, when it comes while the door or a
// batch line runs: what was running has had it passed on; nothing more runs.
TEST_F(RunNodeTest, ASignalEndsTheNodeWithNothingMoreRun) {
  struct Case {
    const char* when;
    int signalAfterStarts;    // the signal comes during this start of the door
    int signalAfterCommands;  // or during this batch line (0: not)
    size_t starts, commands;
  } cases[] = {
      {"during the door's hand-off", 1, 0, 1, 0},
      {"during the first batch line", 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    starts.clear();
    commands.clear();
    int signal = 0;
    auto hooks = Hooks({{1, "first.sh\r\nsecond.sh\r\n"}, {0, ""}});
    auto run = hooks.runProgram;
    hooks.runProgram = [&](const std::vector<std::string>& argv) {
      const int code = run(argv);
      if (int(starts.size()) == c.signalAfterStarts) signal = 15;
      return code;
    };
    auto command = hooks.runCommand;
    hooks.runCommand = [&](const std::string& line) {
      const int code = command(line);
      if (int(commands.size()) == c.signalAfterCommands) signal = 15;
      return code;
    };
    hooks.passedSignal = [&] { return signal; };
    EXPECT_EQ(runner::RunNode("velmora", {"x.cfg"}, hooks), 0);
    EXPECT_EQ(starts.size(), c.starts);
    EXPECT_EQ(commands.size(), c.commands);
  }
}

// A call that ends while the door's door runs (told to end, or the caller's
// line gone) leaves nothing for the next call's start to resume.
TEST_F(RunNodeTest, ACallThatEndsInADoorLeavesNoHandOffFiles) {
  struct Case {
    const char* when;
    bool bySignal;
    int afterCommands;  // the end comes after this batch line (0: as the door ends)
    size_t commands;
  } cases[] = {
      {"signal as the door hands off", true, 0, 0},
      {"signal during the batch", true, 1, 1},
      {"line gone as the door hands off", false, 0, 0},
      {"line gone during the batch", false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    starts.clear();
    commands.clear();
    std::vector<std::string> logged;
    bool over = false;
    auto hooks = Hooks({{1, "first.sh\r\nsecond.sh\r\n"}, {0, ""}});
    auto run = hooks.runProgram;
    hooks.runProgram = [&](const std::vector<std::string>& argv) {
      const int code = run(argv);
      dir_.Write("Vetemp.tmp", std::string(19, '\0'));
      if (c.afterCommands == 0) over = true;
      return code;
    };
    auto command = hooks.runCommand;
    hooks.runCommand = [&](const std::string& line) {
      const int code = command(line);
      if (int(commands.size()) == c.afterCommands) over = true;
      return code;
    };
    hooks.passedSignal = [&] { return c.bySignal && over ? 1 : 0; };
    hooks.lineGone = [&] { return !c.bySignal && over; };
    hooks.log = [&](const std::string& text) { logged.push_back(text); };
    EXPECT_EQ(runner::RunNode("velmora", {"x.cfg"}, hooks), 0);
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_EQ(commands.size(), c.commands);
    EXPECT_FALSE(dir_.Exists("Vetemp.tmp"));
    EXPECT_FALSE(dir_.Exists("Vetemp.bat"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("the call ended while a door ran: removed "), std::string::npos)
        << logged[0];
    EXPECT_NE(logged[0].find("/Vetemp.tmp, "), std::string::npos) << logged[0];
  }
}

// The hand-off of a call that goes on is kept: velhop's files, and the
// door's between its runs.
TEST_F(RunNodeTest, AHandOffThatGoesOnIsKept) {
  std::vector<std::string> logged;
  auto hooks = Hooks({{1, "CALL \r\n"}, {0, ""}});
  hooks.lineGone = [] { return false; };
  hooks.log = [&](const std::string& text) { logged.push_back(text); };
  bool batchThereAtRestart = false;
  auto run = hooks.runProgram;
  hooks.runProgram = [&](const std::vector<std::string>& argv) {
    if (!starts.empty()) batchThereAtRestart = dir_.Exists("Vetemp.bat");
    return run(argv);
  };
  EXPECT_EQ(runner::RunNode("velmora", {"x.cfg"}, hooks), 0);
  EXPECT_TRUE(batchThereAtRestart);
  EXPECT_TRUE(logged.empty());
}

TEST_F(RunNodeTest, RemovingLeftoversSaysWhatWentAndNothingWhenNone) {
  std::vector<std::string> logged;
  runner::NodeHooks hooks;
  hooks.log = [&](const std::string& text) { logged.push_back(text); };
  EXPECT_FALSE(runner::RemoveHandOff(hooks, "why"));
  EXPECT_TRUE(logged.empty());
  dir_.Write("VETEMP.BAT", "x\r\n");  // found whatever its case
  EXPECT_TRUE(runner::RemoveHandOff(hooks, "why"));
  EXPECT_FALSE(dir_.Exists("VETEMP.BAT"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "why: removed " + (dir_ / "VETEMP.BAT"));
}

}  // namespace
