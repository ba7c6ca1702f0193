// SPDX-License-Identifier: BSD-2-Clause
// The caller's line dropped at each kind of wait the door has: the built
// velmora for a remote caller on COM1, which VELMORA_COM1 leads to the slave
// of a pseudo-terminal pair; the test plays the caller on the master side
// and closes it at the wait. The door must end with code 0 within the waits
// it is allowed, restore the terminal, and leave the node's files as they
// were (or, after goodbye, as goodbye writes them).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/faults_node.h"
#include "support/pty_runner.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::FileSnapshot;
using testsupport::PtyOptions;

const std::string kRipProbe = "\x1b[!";
const std::string kAnsiProbe = "\x1b[6n";

struct RemoteDoor : testsupport::RemoteCallerDoor {
  // `graphics` is DOOR.SYS's line 20: "GR" for an ANSI caller, "NG" for none.
  explicit RemoteDoor(const std::string& graphics) {
    node.UseRemoteDoorSys("Remote Caller", 45, graphics, "remo");
  }

  bool Start() {
    PtyOptions options;
    options.args = {"Velmora.cfg"};
    options.env = {"VELMORA_COM1=" + caller.SlavePath(), "VELMORA_LINE"};
    options.cwd = node.Path();
    return caller.Ok() && console.Start(BuiltProgram("velmora"), options);
  }
};

int16_t WordAt(const std::string& bytes, size_t offset) {
  return int16_t(uint8_t(bytes[offset]) | (uint8_t(bytes[offset + 1]) << 8));
}

struct LineCase {
  const char* name;
  const char* graphics;
  // Brings the door to the wait; false (with the caller's bytes shown) when
  // it does not get there.
  std::function<bool(RemoteDoor&)> toWait;
  // What the caller log gains from the start on (a pattern).
  const char* logged;
  // Turns the files as they were before the start into what they must be
  // after, the caller log apart.
  std::function<void(FileSnapshot&)> expect;
};

const char* const kNothing = "";
const char* const kStart = "        Returned from door at \\d\\d:\\d\\d\\.\r\n";

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

void Unchanged(FileSnapshot&) {}

const LineCase kCases[] = {
    {"RipProbe", "GR", [](RemoteDoor& d) { return d.WaitFor(kRipProbe); }, kNothing, Unchanged},
    {"AnsiProbe", "GR",
     [](RemoteDoor& d) {
       // The probes come in one write; "x" answers the RIPscript query
       // with a no, and the door waits for the ANSI probe's answer.
       if (!d.WaitFor(kRipProbe) || !d.WaitFor(kAnsiProbe)) return false;
       d.Send("x");
       return true;
     },
     kNothing, Unchanged},
    {"MenuKey", "GR", [](RemoteDoor& d) { return d.ToPrompt(); }, kStart, Unchanged},
    {"PasswordLine", "GR",
     [](RemoteDoor& d) {
       if (!d.ToPrompt()) return false;
       d.Send("v");
       if (!d.WaitFor("Password: ")) return false;
       d.Send("dem");  // half typed
       return d.WaitFor("***");
     },
     kStart, Unchanged},
    // The sysop page rings its cycles out before it looks at the line again.
    {"SysopPage", "GR",
     [](RemoteDoor& d) {
       if (!d.ToPrompt()) return false;
       d.Send("p");
       if (!d.WaitFor("(Y/n)")) return false;
       d.Send("y");
       return d.WaitFor(". ");
     },
     "        Returned from door at \\d\\d:\\d\\d\\.\r\n    Selected Page Sysop from the Velmora Main Menu\\.\r\n",
     Unchanged},
    {"FileDisplayPrompt", "GR",
     [](RemoteDoor& d) {
       if (!d.ToPrompt()) return false;
       d.Send("n");
       return d.WaitFor("<S>top, <N>onstop, <ENTER> to continue");
     },
     "        Returned from door at \\d\\d:\\d\\d\\.\r\n    Read Screen News\\.\r\n", Unchanged},
    // The caller stops reading while a long screen goes out, then hangs up
    // while the door waits for the line to take more.
    {"HeldOutput", "GR",
     [](RemoteDoor& d) {
       if (!d.ToPrompt()) return false;
       d.Send("n");
       d.console.Drain(500);
       return true;
     },
     "        Returned from door at \\d\\d:\\d\\d\\.\r\n    Read Screen News\\.\r\n", Unchanged},
    {"SplitScreenChat", "GR",
     [](RemoteDoor& d) {
       if (!d.ToPrompt()) return false;
       d.Next();
       d.console.Write("\x1b[21~");  // F10 at the sysop's keyboard
       if (!d.WaitFor(" Chat Mode ")) return false;
       d.Send("hello, sysop");
       return d.WaitFor("hello, sysop");
     },
     kStart, Unchanged},
    // A caller without ANSI who does not answer the chat's probe.
    {"PlainChat", "NG",
     [](RemoteDoor& d) {
       if (!d.ToPrompt()) return false;
       d.Next();
       d.console.Write("\x1b[21~");
       return d.WaitFor("Chat mode entered");
     },
     kStart, Unchanged},
    // Goodbye: the caller goes while the door hangs up; goodbye's files
    // are written all the same.
    {"HangUpWait", "GR",
     [](RemoteDoor& d) {
       if (!d.ToPrompt()) return false;
       d.Send("b");
       if (!d.WaitFor("(Y/n)")) return false;
       d.Send("\r");
       return d.WaitFor("Come back soon!");
     },
     "        Returned from door at \\d\\d:\\d\\d\\.\r\n    Selected Goodbye from the Velmora Main Menu\\.\r\n",
     [](FileSnapshot& files) {
       std::string& doors = files["nwork/doors.tmp"];
       doors[34] = 1;
       doors[35] = 0;
       doors[46] = 45;
       doors[47] = 0;
     }},
};

class FaultsLineE2e : public ::testing::TestWithParam<LineCase> {};

TEST_P(FaultsLineE2e, DroppedLineEndsWithCodeZeroAndLeavesTheFiles) {
  const LineCase& c = GetParam();
  RemoteDoor door(c.graphics);
  FileSnapshot expected = testsupport::SnapshotFiles(door.node.Path());
  c.expect(expected);
  ASSERT_TRUE(door.Start()) << door.console.Error();
  ASSERT_TRUE(c.toWait(door)) << door.caller.Seen() << "\n--- console ---\n" << testsupport::PictureText(door.console);

  door.caller.HangUp();
  // The page's nineteen one-second cycles are the longest wait allowed.
  EXPECT_EQ(door.console.WaitExit(30000), 0) << testsupport::PictureText(door.console);
  EXPECT_TRUE(door.console.TerminalInNormalMode());

  FileSnapshot after = testsupport::SnapshotFiles(door.node.Path());
  if (std::string(c.name) == "HangUpWait") {
    // Line 19 of DOOR.SYS now holds the minutes left, the rest as it was.
    std::string& doorSys = after["DOOR.SYS"];
    const size_t at = doorSys.find("\r\n45\r\nGR\r\n") != std::string::npos
                          ? doorSys.find("\r\n45\r\nGR\r\n")
                          : doorSys.find("\r\n44\r\nGR\r\n");
    ASSERT_NE(at, std::string::npos) << doorSys;
    doorSys.replace(at, 10, "\r\n45\r\nGR\r\n");
    EXPECT_EQ(WordAt(after["nwork/doors.tmp"], 34), 1);
  }
  const std::string logBefore = expected["nwork/callers.log"];
  std::string& log = after["nwork/callers.log"];
  ASSERT_EQ(log.substr(0, logBefore.size()), logBefore);
  EXPECT_TRUE(std::regex_match(log.substr(logBefore.size()), std::regex(c.logged))) << log;
  log = logBefore;
  EXPECT_EQ(testsupport::DescribeDifferences(expected, after), "");
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfWait, FaultsLineE2e, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
