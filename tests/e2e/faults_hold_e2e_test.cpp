// SPDX-License-Identifier: BSD-2-Clause
// A caller who holds the line, against the built velmora for a remote caller
// on COM1 (VELMORA_COM1 leads to the slave of a pseudo-terminal pair; the
// test plays the caller on the master side): flow-control bytes in front of
// a key, XOFF and silence, a caller who never reads and one who reads eight
// bytes a second, each at a one-minute time limit, and the sysop's F9 in a
// hold. Then the node runner, or the BBS that started it, killed with
// SIGKILL, and the runner sent SIGPIPE, while the door waits. No caller and
// no dying host may keep the node.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/faults_node.h"
#include "support/pty_runner.h"
#include "support/vt_screen.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using Clock = std::chrono::steady_clock;

const std::string kF9 = "\x1b[20~";
constexpr const char* kTimeUp = "Sorry, your time has expired!";

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A remote ANSI caller with `minutes` left, whose Files menu (key F) has a
// screen of about a mebibyte: far more than the line holds.
struct HeldDoor : testsupport::RemoteCallerDoor {
  explicit HeldDoor(int minutes) {
    node.UseRemoteDoorSys("Held Caller", minutes, "GR", "held");
    std::string screen;
    for (int i = 0; screen.size() < (1u << 20); ++i)
      screen += "\x1b[1;33mLine " + std::to_string(i) + " of a screen nobody reads in full.\r\n";
    node.Write("FilesALL.ANS", screen);
  }

  // `shells`: the program runs as the child of that many shells, the first
  // of which outlives it, as under a BBS, so that its end hangs up nobody's
  // terminal; a second one stands for the BBS that started the program.
  bool Start(const std::string& program = "velmora", int shells = 0) {
    PtyOptions options;
    options.args = {"Velmora.cfg"};
    if (shells == 1) options.args = {"-c", "\"$0\" Velmora.cfg; sleep 30", BuiltProgram(program)};
    if (shells == 2) {
      options.args = {"-c", "/bin/sh -c '\"$0\" Velmora.cfg; exit $?' \"$0\"; sleep 30",
                      BuiltProgram(program)};
    }
    const bool underShell = shells > 0;
    options.env = {"VELMORA_COM1=" + caller.SlavePath(), "VELMORA_LINE"};
    options.cwd = node.Path();
    started = Clock::now();
    return caller.Ok() && console.Start(underShell ? "/bin/sh" : BuiltProgram(program), options);
  }
  Clock::time_point started;
};

TEST(FaultsHoldE2e, KeysAfterFlowBytesInOneReadAreAnsweredAtOnce) {
  HeldDoor door(10);
  ASSERT_TRUE(door.Start()) << door.console.Error();
  ASSERT_TRUE(door.ToPrompt()) << door.Why();
  const auto sent = Clock::now();
  door.Send("\x13\x11\x13\x11v");  // XOFF, XON twice, then the key
  EXPECT_TRUE(door.WaitFor("Password: ", 1000)) << door.Why();
  EXPECT_LT(MsSince(sent), 1000);
  door.caller.HangUp();
  EXPECT_EQ(door.console.WaitExit(10000), 0);
}

struct HoldCase {
  const char* name;
  const char* keys;   // at the prompt: F for the large screen, XOFF after it
  int bytesASecond;   // what the caller reads from then on
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

const HoldCase kHoldCases[] = {
    {"XoffAndSilence", "f\x13", 0},
    {"NeverReads", "f", 0},
    {"ReadsEightBytesASecond", "f", 8},
};

class FaultsHoldAtTheLimitE2e : public ::testing::TestWithParam<HoldCase> {};

// One minute to go: the session ends with its message within a second of
// the limit, however the caller holds the line.
TEST_P(FaultsHoldAtTheLimitE2e, EndsAtTheTimeLimit) {
  const HoldCase& c = GetParam();
  HeldDoor door(1);
  ASSERT_TRUE(door.Start()) << door.console.Error();
  ASSERT_TRUE(door.ToPrompt()) << door.Why();
  door.Send(c.keys);

  int64_t shownAt = -1;
  while (shownAt < 0 && MsSince(door.started) < 70000) {
    if (c.bytesASecond > 0) door.caller.ReadUpTo(size_t(c.bytesASecond), 0);
    if (testsupport::WaitForScreenText(door.console, kTimeUp, 1000)) shownAt = MsSince(door.started);
  }
  ASSERT_GE(shownAt, 0) << door.Why();
  // The limit falls a minute after the door's start, counted in whole
  // seconds of the time of day: up to a second before the minute is full.
  EXPECT_GE(shownAt, 58500);
  EXPECT_LE(shownAt, 61500);
  // The ending's pause of a second, then the door is gone.
  EXPECT_EQ(door.console.WaitExit(3000), 0);
  EXPECT_TRUE(door.console.TerminalInNormalMode());
}

INSTANTIATE_TEST_SUITE_P(EveryWayOfHolding, FaultsHoldAtTheLimitE2e, ::testing::ValuesIn(kHoldCases),
                         [](const ::testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

TEST(FaultsHoldE2e, TheSysopsF9EndsAHold) {
  HeldDoor door(10);
  ASSERT_TRUE(door.Start()) << door.console.Error();
  ASSERT_TRUE(door.ToPrompt()) << door.Why();
  door.Send("f\x13");
  door.console.Drain(1000);  // the door is in the hold by now
  ASSERT_TRUE(door.console.Running());
  const auto pressed = Clock::now();
  door.console.Write(kF9);
  EXPECT_EQ(door.console.WaitExit(5000), 0) << door.Why();
  EXPECT_LT(MsSince(pressed), 1500);
  EXPECT_TRUE(door.console.TerminalInNormalMode());
}

// The door started by the node runner, for the runner's fault cases.
int ChildOf(int pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  int child = -1;
  children >> child;
  return child;
}

bool ProcessGone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

bool WaitGone(int pid, int timeoutMs) {
  const auto start = Clock::now();
  while (!ProcessGone(pid)) {
    if (MsSince(start) > timeoutMs) return false;
    ::usleep(20000);
  }
  return true;
}

TEST(FaultsHoldE2e, TheDoorEndsWhenItsRunnerIsKilled) {
  HeldDoor door(10);
  ASSERT_TRUE(door.Start("velnode", 1)) << door.console.Error();
  ASSERT_TRUE(door.ToPrompt()) << door.Why();
  const int runnerPid = ChildOf(door.console.Pid());
  ASSERT_GT(runnerPid, 0);
  const int doorPid = ChildOf(runnerPid);
  ASSERT_GT(doorPid, 0);

  ::kill(runnerPid, SIGKILL);
  // The caller's line and the terminal stay open: only the runner's death
  // can end the door.
  EXPECT_TRUE(WaitGone(doorPid, 2000)) << "the door runs on as an orphan";
  EXPECT_TRUE(testsupport::WaitForScreenText(door.console, "Loss of Carrier Detected!  Returning to BBS!", 2000))
      << testsupport::PictureText(door.console);
  EXPECT_TRUE(door.console.TerminalInNormalMode());
}

// The BBS above the runner dies without a word to the node: the runner
// passes the hang-up on, and neither it nor the door is left behind.
TEST(FaultsHoldE2e, TheRunnerAndItsDoorEndWhenTheBbsIsKilled) {
  HeldDoor door(10);
  ASSERT_TRUE(door.Start("velnode", 2)) << door.console.Error();
  ASSERT_TRUE(door.ToPrompt()) << door.Why();
  const int bbsPid = ChildOf(door.console.Pid());
  ASSERT_GT(bbsPid, 0);
  const int runnerPid = ChildOf(bbsPid);
  ASSERT_GT(runnerPid, 0);
  const int doorPid = ChildOf(runnerPid);
  ASSERT_GT(doorPid, 0);

  ::kill(bbsPid, SIGKILL);
  EXPECT_TRUE(WaitGone(doorPid, 2000)) << "the door runs on under an orphaned runner";
  EXPECT_TRUE(WaitGone(runnerPid, 2000)) << "the runner runs on as an orphan";
  EXPECT_TRUE(testsupport::WaitForScreenText(door.console, "Loss of Carrier Detected!  Returning to BBS!", 2000))
      << testsupport::PictureText(door.console);
  EXPECT_TRUE(door.console.TerminalInNormalMode());
}

TEST(FaultsHoldE2e, SigpipeLeavesTheRunnerAndItsDoorRunning) {
  HeldDoor door(10);
  ASSERT_TRUE(door.Start("velnode")) << door.console.Error();
  ASSERT_TRUE(door.ToPrompt()) << door.Why();
  const int doorPid = ChildOf(door.console.Pid());
  ASSERT_GT(doorPid, 0);

  door.console.Signal(SIGPIPE);
  door.console.Drain(300);
  ASSERT_TRUE(door.console.Running()) << "SIGPIPE ended the runner";
  EXPECT_FALSE(ProcessGone(doorPid));
  door.Send("x");  // EXIT: the door ends with 0, and so does the runner
  EXPECT_EQ(door.console.WaitExit(10000), 0) << door.Why();
  EXPECT_TRUE(ProcessGone(doorPid));
}

}  // namespace
