// SPDX-License-Identifier: BSD-2-Clause
// The whole hand-off cycle with the built programs on a scratch copy of the
// demo node: velnode starts velmora, COMM hands the caller to the demo door
// through Vetemp.bat, velmora comes back in the menu that was left, and the
// node's files and caller log show each step.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/pty_runner.h"
#include "support/scratch_dir.h"
#include "support/vt_screen.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;
using testsupport::SourcePath;

int16_t WordAt(const std::string& bytes, size_t offset) {
  return int16_t(uint8_t(bytes[offset]) | (uint8_t(bytes[offset + 1]) << 8));
}

// Every digit as 9, so that times of day compare as "99:99".
std::string Digitless(std::string text) {
  for (char& c : text)
    if (c >= '0' && c <= '9') c = '9';
  return text;
}

// The number that follows `label` in `text`, or -1.
int NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + label.size());
}

class HandoffCycleE2e : public ::testing::Test {
 protected:
  // The terminal's picture now, one row a line.
  std::string Picture() {
    testsupport::VtScreen vt;
    vt.Feed(run.Output());
    std::string rows;
    for (int y = 1; y <= 25; ++y) rows += vt.Row(y) + "\n";
    return rows;
  }
  bool Shows(const std::string& text) { return Picture().find(text) != std::string::npos; }
  bool Logged(const std::string& text) { return node.Read("nwork/callers.log").find(text) != std::string::npos; }
  // Sends keys and waits until `done` says they were taken. The renderer
  // sends only changed cells, so the terminal's picture is read back rather
  // than its bytes, and the node's files tell which run of the door is on.
  void Step(const std::string& keys, const std::function<bool()>& done, const char* what) {
    ASSERT_TRUE(run.Write(keys));
    for (int i = 0; i < 100 && !done(); ++i) run.Drain(100);
    ASSERT_TRUE(done()) << what << ":\n" << Picture();
  }

  ScratchDir node{SourcePath("demo")};
  PtyRunner run;
};

TEST_F(HandoffCycleE2e, DoorAndBackIntoTheMenuThatWasLeft) {
  // Menus of the test's own, so that the demo's menus may change freely.
  node.Write("Main.mnu", "0,MENU,G,Games\r\n0,EXIT,X,\r\n");
  node.Write("Games.mnu", "0,COMM,D,HELLO.BAT\r\n0,MENU,Q,Main\r\n");
  node.Write("nwork/callers.log", "");
  const std::string doorsBefore = node.Read("nwork/doors.tmp");
  ASSERT_EQ(doorsBefore.size(), 256u);

  PtyOptions options;
  options.args = {"Velmora.cfg", "/L"};
  options.cwd = node.Path();
  ASSERT_TRUE(run.Start(BuiltProgram("velnode"), options)) << run.Error();
  ASSERT_TRUE(run.WaitFor("Please enter your name", 10000)) << run.Output();
  Step("Tester\r", [&] { return Shows("Main Menu"); }, "the Main menu");
  Step("g", [&] { return Shows("Games Menu") && Logged("Games Menu from"); }, "the Games menu");
  Step("d", [&] { return Shows("Press Enter"); }, "the demo door");

  // The door runs between the two starts of the menu door.
  EXPECT_EQ(node.Read("Vetemp.bat"), "@ECHO OFF\r\nsh DOORS/HELLO.SH\r\n");
  const std::string resume = node.Read("Vetemp.tmp");
  ASSERT_EQ(resume.size(), 19u);
  EXPECT_EQ(WordAt(resume, 0), 1);
  EXPECT_EQ(resume.substr(2, 6), std::string("\x05Games", 6));
  EXPECT_EQ(WordAt(resume, 17), 3);
  // The drop file's time line is what the door sees.
  const int seen = NumberAfter(run.Output(), "TRIBBS.SYS gives you ");
  EXPECT_TRUE(seen == 59 || seen == 60) << seen;

  Step("\r", [&] { return Shows("Please enter your name"); }, "the door's end");
  Step("Tester\r", [&] { return !node.Exists("Vetemp.tmp") && Shows("Games Menu"); }, "the resume");
  Step("q", [&] { return Logged("Main Menu from the Velmora Games"); }, "back to Main");
  run.Write("x");
  EXPECT_EQ(run.WaitExit(10000), 0) << run.Output();
  EXPECT_FALSE(node.Exists("Vetemp.tmp"));
  EXPECT_FALSE(node.Exists("Vetemp.bat"));

  const std::string log = node.Read("nwork/callers.log");
  EXPECT_EQ(Digitless(log),
            "        Returned from door at 99:99.\r\n"
            "    Selected Velmora Games Menu from the Velmora Main Menu.\r\n"
            "    Executed door: Hello Door at 99:99.\r\n"
            "        Returned from door at 99:99.\r\n"
            "    Selected Velmora Main Menu from the Velmora Games Menu.\r\n");

  // Only the time-limit word of doors.tmp changed.
  const std::string doorsAfter = node.Read("nwork/doors.tmp");
  ASSERT_EQ(doorsAfter.size(), 256u);
  EXPECT_EQ(doorsAfter.substr(0, 46), doorsBefore.substr(0, 46));
  EXPECT_EQ(doorsAfter.substr(48), doorsBefore.substr(48));
  EXPECT_GE(WordAt(doorsAfter, 46), 58);
  EXPECT_LE(WordAt(doorsAfter, 46), 60);
  // Every other line of the drop file is as the demo has it.
  const std::string tribbs = node.Read("TRIBBS.SYS");
  const std::string before = "1\r\nDemo Caller\r\n\r\n100\r\nN\r\nY\r\n";
  const std::string after = "\r\n555-0100\r\nSpringfield\r\n\r\n1\r\n0\r\n0\r\n\r\n\r\n\r\n\r\n\r\nDemo\r\n";
  ASSERT_GT(tribbs.size(), before.size() + after.size());
  EXPECT_EQ(tribbs.substr(0, before.size()), before);
  EXPECT_EQ(tribbs.substr(tribbs.size() - after.size()), after);
  const int timeLine = std::atoi(tribbs.c_str() + before.size());
  EXPECT_TRUE(timeLine >= 58 && timeLine <= 60) << tribbs;
}

TEST_F(HandoffCycleE2e, PasswordDoorCallsItsCommandInCapitals) {
  // The argument is written in small letters; the password check puts it in
  // capitals, and the Call line runs the demo door by that name.
  node.Write("Main.mnu", "0,PCOMM,H,doors/hello.sh\r\n0,EXIT,X,\r\n");
  node.Write("nwork/callers.log", "");

  PtyOptions options;
  options.args = {"Velmora.cfg", "/L"};
  options.cwd = node.Path();
  ASSERT_TRUE(run.Start(BuiltProgram("velnode"), options)) << run.Error();
  ASSERT_TRUE(run.WaitFor("Please enter your name", 10000)) << run.Output();
  Step("Tester\r", [&] { return Shows("Main Menu"); }, "the Main menu");
  Step("h", [&] { return Shows("Password:"); }, "the password prompt");
  Step("nope\r", [&] { return Logged("Password Failure") && Shows("Press any key"); }, "the refusal");
  Step(" ", [&] { return Shows("Main Menu"); }, "the menu again");
  Step("h", [&] { return Shows("Password:"); }, "the password prompt again");
  Step("DeMo\r", [&] { return Shows("Press Enter"); }, "the demo door");
  EXPECT_EQ(node.Read("Vetemp.bat"), "@ECHO OFF\r\nCall DOORS/HELLO.SH\r\n");
  Step("\r", [&] { return Shows("Please enter your name"); }, "the door's end");
  Step("Tester\r", [&] { return !node.Exists("Vetemp.tmp") && Shows("Main Menu"); }, "the resume");
  run.Write("x");
  EXPECT_EQ(run.WaitExit(10000), 0) << run.Output();

  EXPECT_EQ(Digitless(node.Read("nwork/callers.log")),
            "        Returned from door at 99:99.\r\n"
            "    Password Failure for Hello Door (protected).\r\n"
            "    Executed door: Hello Door (protected) at 99:99.\r\n"
            "        Returned from door at 99:99.\r\n");
}

}  // namespace
