// SPDX-License-Identifier: BSD-2-Clause
// Start-up from the configuration file, the local logon, the start-up
// errors and the exit procedure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "support/door_fixture.h"
#include "support/scratch_dir.h"
#include "runtime/console.h"
#include "runtime/session.h"
#include "runtime/status.h"

namespace {

using testsupport::DoorTest;
using testsupport::kNoHalt;
using testsupport::ScopedChdir;
using testsupport::ScratchDir;

// The tests expect every door message to open with this byte. Holding it as a std::string lets it
// be joined to literals with +.
const std::string kFeh = "\xfe";

// Each test works in a scratch directory of its own that is also the current directory, so
// relative names such as node.cfg resolve there.
class SessionTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    dir_ = std::make_unique<ScratchDir>();
    // Has to come after the scratch directory, whose path it takes.
    cwd_ = std::make_unique<ScopedChdir>(dir_->Path());
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, so the change of directory ends before the directory
    // object goes.
    cwd_.reset();
    dir_.reset();
    DoorTest::TearDown();
  }
  ScratchDir& Dir() { return *dir_; }

  // Runs DoorStart with the arguments after the program name.
  int Start(std::vector<std::string> args) {
    args.insert(args.begin(), "velmora");
    // The strings are kept in a member because argv_ holds raw pointers into them. The pointers
    // are collected only after this assignment, which may move the text.
    argStore_ = args;
    argv_.clear();
    for (auto& a : argStore_) argv_.push_back(a.data());
    // argv ends with a null pointer as for main, and the count passed on comes from argStore_, so
    // it leaves the null out.
    argv_.push_back(nullptr);
    return RunUntilHalt([&] { door::DoorStart(int(argStore_.size()), argv_.data()); });
  }
  // The rows of the text window that hold text.
  std::vector<std::string> Shown() {
    std::vector<std::string> rows;
    for (int y = 1; y <= 25; ++y)
      if (!Row(y).empty()) rows.push_back(Row(y));
    return rows;
  }

 private:
  std::unique_ptr<ScratchDir> dir_;
  std::unique_ptr<ScopedChdir> cwd_;
  std::vector<std::string> argStore_;
  std::vector<char*> argv_;
};

// By position: BBS type, drop file path, BBS name, sysop name and locked rate, then two more
// lines. The tests below vary the first five.
const std::string kLocalConfig = "GAP\r\nC:\\BBS\\NODE1\r\nTest BBS\r\nTest Sysop\r\n0\r\nYES\r\nNO\r\n";

TEST(UpperCaseText, OnlyAsciiLetters) {
  EXPECT_EQ(door::UpperCaseText("abcxyz ABC 123 /l"), "ABCXYZ ABC 123 /L");
  // The backquote and the opening brace sit just outside a to z in ASCII, so they catch a range
  // that is off by one. The bytes above 7Fh must pass through unchanged.
  EXPECT_EQ(door::UpperCaseText("\x84\x94\x81{}`~"), "\x84\x94\x81{}`~");
  EXPECT_EQ(door::UpperCaseText(""), "");
}

TEST(Cut, KeepsTheFirstCharacters) {
  EXPECT_EQ(door::Cut("MAINMENU9", 8), "MAINMENU");
  EXPECT_EQ(door::Cut("Main", 8), "Main");
  EXPECT_EQ(door::Cut("", 1), "");
}

TEST_F(SessionTest, FileExistsNeedsReadAndWrite) {
  Dir().Write("door.sys", "x");
  Dir().Write("ro.sys", "x");
  std::filesystem::permissions(Dir() / "ro.sys", std::filesystem::perms::owner_read);
  std::filesystem::create_directory(Dir() / "folder");
  // Written as door.sys and found as DOOR.SYS, so the lookup disregards case.
  EXPECT_TRUE(door::FileExists("DOOR.SYS"));
  EXPECT_FALSE(door::FileExists(""));
  EXPECT_FALSE(door::FileExists("missing.sys"));
  EXPECT_FALSE(door::FileExists("folder"));
  // Root can open a file for writing whatever its permission bits say, so the read-only case is
  // checked for other users only.
  if (::geteuid() != 0) {
    EXPECT_FALSE(door::FileExists("ro.sys"));
  }
}

struct StartupCase {
  const char* name;
  std::string config;  // written as "node.cfg" unless empty
  std::vector<std::string> args;
  std::string message;  // after the FEh
};

TEST_F(SessionTest, StartupErrors) {
  const StartupCase cases[] = {
      {"no argument", "", {}, " ERROR: Config file name not specified on command line!"},
      {"missing file", "", {"Missing.cfg"}, " ERROR: Unable to open file 'Missing.cfg'!"},
      {"missing folder", "", {"nodir\\x.cfg"}, " ERROR: Unable to open file 'nodir\\x.cfg'!"},
      {"a folder", "", {"."}, " ERROR: Unable to open file '.'!"},
      {"empty file", "\x1a", {"node.cfg"}, " Error in configuration--invalid BBS type ''!"},
      {"unknown type", "xyz\r\nnode\r\nB\r\nS\r\n0\r\n", {"node.cfg"},
       " Error in configuration--invalid BBS type 'XYZ'!"},
      {"line 5 not a number", "GAP\r\nnode\r\nB\r\nS\r\nABC\r\n", {"node.cfg", "/L"},
       " Error in configuration file 'node.cfg'!"},
      {"line 5 negative", "GAP\r\nnode\r\nB\r\nS\r\n-300\r\n", {"node.cfg", "/L"},
       " Error in configuration file 'node.cfg'!"},
      {"line 5 beyond 32 bits", "GAP\r\nnode\r\nB\r\nS\r\n99999999999\r\n", {"node.cfg", "/L"},
       " Error in configuration file 'node.cfg'!"},
      {"line 5 with trailing letters", "GAP\r\nnode\r\nB\r\nS\r\n19200baud\r\n", {"node.cfg", "/L"},
       " Error in configuration file 'node.cfg'!"},
      {"name as typed in the message", "", {"./Some Where/CONF.cfg"},
       " ERROR: Unable to open file './Some Where/CONF.cfg'!"},
  };
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture. Without a new session, a blank screen and the removal of
    // node.cfg, a case could see the message or the file of the one before it.
    door::ResetSession();
    Screen() = host::LocalScreen();
    std::filesystem::remove(Dir() / "node.cfg");
    if (!c.config.empty()) Dir().Write("node.cfg", c.config);
    int bells = Screen().bellCount;
    // Start-up errors end the program with code 0, so only the message and the two bells tell them
    // from a normal end.
    EXPECT_EQ(Start(c.args), 0);
    EXPECT_EQ(Screen().bellCount, bells + 2);
    EXPECT_EQ(Row(1), kFeh + c.message);
    EXPECT_TRUE(S().exitDone) << "DoorExit ran";
  }
}

// A binary file gets its message too; its bytes show as glyphs and are not
// acted on as control bytes or sequences.
TEST_F(SessionTest, BinaryConfigurationShowsItsMessage) {
  // The explicit length of 10 is needed because the string holds a zero byte, where a plain
  // literal would be cut short.
  std::string junk("\x1b[2J\x07\x08\x0c\x00\xff\x80", 10);
  Dir().Write("bin.cfg", junk + "\r\n" + std::string(5000, '\x01'));
  EXPECT_EQ(Start({"bin.cfg"}), 0);
  std::string expected = kFeh + " Error in configuration--invalid BBS type '" + junk + "'!";
  // Compared cell by cell: had 1Bh [2J, the backspace or the form feed been acted on, the text
  // would be gone or shifted.
  EXPECT_EQ(TextAt(1, 1, int(expected.size())), expected);
  EXPECT_EQ(Screen().bellCount, 2);
}

TEST_F(SessionTest, StartupMessageKeepsTheTextCapacity) {
  std::string name(400, 'n');
  EXPECT_EQ(Start({name}), 0);
  std::string shown;
  for (int y = 1; y <= 4; ++y) shown += RowText(y);
  // The message is cut at 255 characters. The text before the name takes 30, so 225 of the 400 n's
  // remain and the closing quote and exclamation mark are lost. On 80-column rows this fills three
  // rows and 15 cells of the fourth.
  std::string expected = door::Cut(kFeh + " ERROR: Unable to open file '" + name, 255);
  EXPECT_EQ(shown.substr(0, 255), expected);
  EXPECT_EQ(Row(5), "");
}

TEST_F(SessionTest, ConfigurationLinesAreRead) {
  Dir().Write("Node.CFG", "tribbs\r\nD:\\BBS\\NODE1\r\nMy BBS\r\nMy Sysop\r\n   19200  baud locked\r\nYES\r\n");
  // The keys are queued before Start because the logon asks for the name inside that call.
  Type("Jane\r");
  EXPECT_EQ(Start({"node.cfg", "/l"}), kNoHalt) << "looked up without regard to case";
  EXPECT_EQ(S().bbsName, "My BBS");
  EXPECT_EQ(S().sysopName, "My Sysop");
  EXPECT_EQ(S().lockedBaudRate, 19200);
  EXPECT_EQ(S().dropFilePath, "D:\\BBS\\NODE1") << "a local logon leaves it as read";
  EXPECT_EQ(S().configFile, "node.cfg");
}

TEST_F(SessionTest, LockedRateMissingOrOnLaterLine) {
  struct Case { std::string tail; int32_t rate; };
  // Blank lines before the number are skipped, a plus sign is accepted and a missing number gives
  // 0. In the last case the 1Ah byte ends the text before 9600 is seen. Its literal is split in
  // two because the hex escape would otherwise swallow the digits that follow.
  const Case cases[] = {{"", 0}, {"0\r\n", 0}, {"\r\n  \r\n2400\r\n", 2400}, {"+38400", 38400}, {"\x1a" "9600", 0}};
  for (const Case& c : cases) {
    door::ResetSession();
    Dir().Write("four.cfg", "GAP\r\nnode\r\nB\r\nS\r\n" + c.tail);
    Type("Jane\r");
    EXPECT_EQ(Start({"four.cfg", "/L"}), kNoHalt) << c.tail;
    EXPECT_EQ(S().lockedBaudRate, c.rate) << c.tail;
  }
}

// Builds a drop file of 36 lines, with "x" wherever no value is set. Indexes count from 0, so
// lines[9] is the tenth line, the caller's name that DropFileSessionAndLockedRate expects back.
std::string DoorSys(const std::string& port, int rate) {
  std::vector<std::string> lines(36, "x");
  lines[0] = port;
  lines[1] = std::to_string(rate);
  lines[3] = "1";
  lines[9] = "Remote Rita";
  lines[14] = "20";
  lines[18] = "45";
  lines[19] = "GR";
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

TEST_F(SessionTest, DropFilePathGetsItsBackslash) {
  struct Case { std::string line2; std::string path; };
  // A backslash is added only where the path does not already end in one, so "node\" stays as it
  // is and an empty line becomes a lone backslash.
  const Case cases[] = {{"D:\\BBS\\NODE1", "D:\\BBS\\NODE1\\"}, {"", "\\"}, {"node\\", "node\\"}, {"d:\\bbs", "d:\\bbs\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line2);
    door::ResetSession();
    Screen() = host::LocalScreen();
    Dir().Write("node.cfg", "GAP\r\n" + c.line2 + "\r\nB\r\nS\r\n0\r\n");
    EXPECT_EQ(Start({"node.cfg"}), 0) << "no drop file there";
    EXPECT_EQ(S().dropFilePath, c.path);
    EXPECT_EQ(Row(1), kFeh + " ERROR: " + door::UpperCaseText(c.path) + "DOOR.SYS not found!");
  }
}

TEST_F(SessionTest, DropFileSessionAndLockedRate) {
  Dir().Write("node.cfg", "gap\r\n.\r\nB\r\nS\r\n19200\r\n");
  Dir().Write("DOOR.SYS", DoorSys("COM0:", 0));
  char arg0[] = "velmora", arg1[] = "node.cfg";
  char* argv[] = {arg0, arg1, nullptr};
  // Calls the configuration step directly, since DoorStart goes on to clear rows 1 to 23 and the
  // message would be gone.
  EXPECT_EQ(RunUntilHalt([&] { door::ReadDoorConfiguration(2, argv); }), kNoHalt);
  EXPECT_EQ(S().callerName, "Remote Rita");
  EXPECT_EQ(S().dropFilePath, ".\\");
  EXPECT_EQ(Row(1), kFeh + " Serial port locked at: 19200");
}

TEST_F(SessionTest, NonstandardIrqArgument) {
  struct Case { const char* arg; int exit; int16_t irq; };
  // Values 0 to 15 are accepted. 16, -1 and a number too large for 32 bits end the program and
  // leave the field at 0, but text that is no number counts as 0 without an error.
  const Case cases[] = {{"0", kNoHalt, 0}, {"15", kNoHalt, 15}, {"7", kNoHalt, 7},  {"16", 0, 0},
                        {"-1", 0, 0},      {"abc", kNoHalt, 0}, {"99999999999", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    door::ResetSession();
    Screen() = host::LocalScreen();
    Dir().Write("node.cfg", "GAP\r\n.\r\nB\r\nS\r\n0\r\n");
    Dir().Write("DOOR.SYS", DoorSys("COM0:", 0));
    EXPECT_EQ(Start({"node.cfg", c.arg}), c.exit);
    EXPECT_EQ(S().nonstandardIrq, c.irq);
    // Code 0 marks the error exit here; a start that succeeds gives kNoHalt.
    if (c.exit == 0) {
      EXPECT_EQ(Row(1), kFeh + " ERROR: Invalid Nonstandard IRQ!");
    }
  }
}

TEST_F(SessionTest, LocalLogonAsksAgainOnEmptyName) {
  Dir().Write("node.cfg", kLocalConfig);
  // A bare Return is an empty name, which brings the prompt up a second time; the real name
  // arrives 2000 ms later.
  Type("\r");
  Type("John Q Public\r", 2000);
  char arg0[] = "velmora", arg1[] = "node.cfg", arg2[] = "/l";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  EXPECT_EQ(RunUntilHalt([&] { door::ReadDoorConfiguration(3, argv); }), kNoHalt);
  std::vector<std::string> expected = {kFeh + " Local Logon", kFeh + " Please enter your name:",
                                       kFeh + " Please enter your name: John Q Public"};
  EXPECT_EQ(Shown(), expected);
}

TEST_F(SessionTest, LocalLogonSession) {
  struct Case { const char* typed; const char* first; };
  // The first name is the text before the first blank, or the whole name if there is none. A
  // leading blank therefore leaves it empty.
  const Case cases[] = {{"John Q Public\r", "John"}, {"Cher\r", "Cher"}, {" lead\r", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    door::ResetSession();
    Dir().Write("node.cfg", kLocalConfig);
    Type(c.typed);
    ASSERT_EQ(Start({"node.cfg", "/L"}), kNoHalt);
    const door::DoorSession& s = S();
    std::string name = c.typed;
    // Drops the carriage return that ended the typing, which is not part of the name.
    name.pop_back();
    EXPECT_EQ(s.callerName, name);
    EXPECT_EQ(s.callerFirstName, c.first);
    EXPECT_EQ(s.baudRate, 0);
    EXPECT_EQ(s.comPort, 0);
    EXPECT_EQ(s.timeLimit, 60);
    EXPECT_EQ(s.securityLevel, 0);
    EXPECT_TRUE(s.ansiEnabled);
    EXPECT_EQ(s.nodeNumber, 1);
    EXPECT_EQ(s.nonstandardIrq, 0);
    EXPECT_FALSE(s.portOpen);
  }
}

TEST_F(SessionTest, StartPreparesTheScreen) {
  Dir().Write("node.cfg", kLocalConfig);
  Type("Sam Sysop\r");
  // Moves the clock off its starting time, so the recorded start has to come from the clock and
  // not from a fixed noon.
  Fake().clock.Advance(3000);
  ASSERT_EQ(Start({"node.cfg", "/L"}), kNoHalt);
  host::TimeOfDay now = Fake().clock.Now();
  EXPECT_EQ(S().sessionStartHour, now.hour);
  EXPECT_EQ(S().sessionStartMinute, now.minute);
  EXPECT_EQ(S().sessionStartSecond, now.second);
  for (int y = 1; y <= 23; ++y) EXPECT_EQ(Row(y), "") << y;
  EXPECT_EQ(TextAt(2, 24, 10), "Sam Sysop ");
  EXPECT_EQ(TextAt(52, 25, 7), "(LOCAL)");
  EXPECT_EQ(AttrAt(1, 24), 0x70);
  EXPECT_EQ(AttrAt(1, 1), 0x07);
  // The text window stops at row 23, so caller text scrolls without touching the status rows 24
  // and 25.
  EXPECT_EQ(Screen().winTop, 1);
  EXPECT_EQ(Screen().winBottom, 23);
  EXPECT_EQ(Screen().WhereX(), 1);
  EXPECT_EQ(Screen().WhereY(), 1);
  EXPECT_EQ(int(Screen().attribute), 7);
}

TEST_F(SessionTest, ExitRunsOnceAndClearsTheStatusRows) {
  MakeRemote();
  door::DoorSetColor(14, 1);
  door::DoorStatusLine(true);
  // Reading the output also empties it, so the next call returns only what DoorExit sent.
  Sent();
  door::DoorExit();
  EXPECT_EQ(Sent(), "\\e[0;37;40m");
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(Row(25), "");
  EXPECT_EQ(AttrAt(1, 24), 0x07);
  EXPECT_FALSE(S().portOpen) << "port closed";
  // The second call must send nothing, or the caller would get the colour reset twice.
  door::DoorExit();
  EXPECT_EQ(Sent(), "");
}

// A start-up that stopped after the drop file gave a rate but before the port
// opened: the colour reset stays local.
TEST_F(SessionTest, ExitWithUnopenedPortStaysLocal) {
  MakeRemote();
  S().portOpen = false;
  // A colour other than 7, so that the local reset can be seen.
  Screen().attribute = 0x1E;
  door::DoorExit();
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(int(Screen().attribute), 7);
}

TEST_F(SessionTest, FatalIoHaltsWithTheDosCode) {
  for (int code : {2, 3, 5, 100, 101}) {
    door::ResetSession();
    // Unlike the start-up errors, which end with 0, an I/O failure passes its own code on as the
    // exit code.
    EXPECT_EQ(RunUntilHalt([&] { door::DoorFatalIo(code, "Main.mnu"); }), code);
    EXPECT_NE(LastReport().find("Main.mnu"), std::string::npos);
    EXPECT_NE(LastReport().find(std::to_string(code)), std::string::npos);
    EXPECT_EQ(LastReport().find('\n'), std::string::npos) << "one line";
    EXPECT_TRUE(S().exitDone);
  }
}

}  // namespace
