// SPDX-License-Identifier: BSD-2-Clause
// The sysop's chat: the split-screen panes and the plain-text chat, with the
// fake line and the in-memory local screen.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "support/scratch_dir.h"
#include "runtime/console.h"
#include "runtime/session.h"
#include "runtime/sysop.h"

namespace {

using testsupport::kNoHalt;
namespace scan = testsupport::scan;

const std::string kYellow = "\x1b[0;1;33;40m";
const std::string kGreen = "\x1b[0;1;32;40m";
const std::string kWhite = "\x1b[0;1;37;40m";
const std::string kCyan = "\x1b[0;1;36;40m";
const std::string kDivider(80, char(0xCD));

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class SysopChatTest : public testsupport::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Screen().SetWindow(1, 1, 80, 23);
    S().sessionStartHour = 12;  // the fake clock's start
  }

  // Runs the chat until it returns or the program ends; the exit code or kNoHalt.
  int Chat() { return RunUntilHalt([] { door::DoorChat(); }, false); }

  // F9 ends the program and leaves the chat's picture on the local screen.
  void StopWithF9(int64_t afterMs) { TypeExtended(scan::kF9, afterMs); }

  // A fresh session with a remote caller, ANSI on (the split chat) or off
  // (the plain one, once the chat's own probe has gone unanswered).
  void FreshRemoteCaller(bool ansi) {
    TearDown();
    SetUp();
    MakeRemote();
    S().ansiEnabled = ansi;
  }
};

TEST_F(SysopChatTest, SplitScreenDrawsTheDividerOnBothScreens) {
  MakeRemote();
  StopWithF9(0);
  EXPECT_EQ(Chat(), 0);

  EXPECT_EQ(SentRaw(), "\x1b[2J\x1b[H\x1b[11;1H" + kYellow + kDivider + "\x1b[11;33H[" + kGreen + " Chat Mode " +
                           kYellow + "]\x1b[1;1H" + kWhite);
  EXPECT_EQ(RowText(11), std::string(32, char(0xCD)) + "[ Chat Mode ]" + std::string(35, char(0xCD)));
  EXPECT_EQ(AttrAt(1, 11), 0x0E);
  EXPECT_EQ(AttrAt(33, 11), 0x0E);
  EXPECT_EQ(AttrAt(34, 11), 0x0A);
  EXPECT_EQ(AttrAt(45, 11), 0x0E);
}

// Sysop keys in a local session, where the chat is always the split screen.
struct PaneCase {
  const char* what;
  std::string typed;
  std::string row1, row2;
  int cursorX;  // where the next key would go
};

void PrintTo(const PaneCase& c, std::ostream* os) { *os << c.what; }

class SysopPaneTest : public SysopChatTest, public ::testing::WithParamInterface<PaneCase> {};

TEST_P(SysopPaneTest, SysopPaneEditsAndWraps) {
  const PaneCase& c = GetParam();
  Type(c.typed);
  StopWithF9(1000);
  EXPECT_EQ(Chat(), 0);
  EXPECT_EQ(Row(1), c.row1);
  EXPECT_EQ(Row(2), c.row2);
  EXPECT_EQ(Screen().WhereX(), c.cursorX);
  EXPECT_EQ(AttrAt(1, 1), 0x0F);
}

const std::string k70(70, 'x');
const std::string k78(78, 'x');
const std::string k79(79, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, SysopPaneTest,
    ::testing::Values(
        PaneCase{"typing", "Hello", "Hello", "", 6},
        PaneCase{"backspace erases", "abc\bd", "abd", "", 4},
        PaneCase{"backspace in column 1 does nothing", "\bx", "x", "", 2},
        PaneCase{"zero and form feed ignored", std::string("a\0\fb", 4), "ab", "", 3},
        PaneCase{"carriage return", "ab\rc", "ab", "c", 2},
        PaneCase{"space at column 79 starts a line", k78 + " y", k78, "y", 2},
        PaneCase{"word moves down whole", k70 + " hello123Z!", k70, "hello123Z!", 11},
        PaneCase{"no space: only the key moves", k79 + "Z!", k79, "Z!", 3},
        PaneCase{"space at column 80 carries nothing", k79 + " a", k79, "a", 2}),
    [](const ::testing::TestParamInfo<PaneCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
      return name;
    });

TEST_F(SysopChatTest, TenthReturnKeepsTheLastFourRowsOfEachPane) {
  MakeRemote();
  std::string sysopKeys, callerBytes;
  for (int i = 1; i <= 10; ++i) {
    sysopKeys += "S" + std::to_string(i) + "\r";
    callerBytes += "C" + std::to_string(i) + "\r";
  }
  Type(sysopKeys + "Z");
  Fake().line.Receive(callerBytes + "z");
  StopWithF9(1000);
  EXPECT_EQ(Chat(), 0);

  const std::vector<std::string> sysopPane = {"S7", "S8", "S9", "S10", "Z", "", "", "", "", ""};
  const std::vector<std::string> callerPane = {"C7", "C8", "C9", "C10", "z", "", "", "", "", ""};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Row(1 + i), sysopPane[size_t(i)]) << "row " << 1 + i;
    EXPECT_EQ(Row(12 + i), callerPane[size_t(i)]) << "row " << 12 + i;
  }
  EXPECT_EQ(RowText(11).substr(0, 5), std::string(5, char(0xCD)));
  EXPECT_EQ(AttrAt(1, 12), 0x0B);
  EXPECT_EQ(AttrAt(1, 1), 0x0F);

  // The caller's terminal is erased and refilled the same way.
  const std::string sent = SentRaw();
  EXPECT_NE(sent.find("\x1b[12;1H\x1b[K"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[12;1H" + kCyan + "C7" + std::string(78, ' ') + "C8"), std::string::npos);
}

TEST_F(SysopChatTest, CallerTextGoesToTheLowerPaneAndSidesKeepTheirPlace) {
  MakeRemote();
  Type("ab");
  Fake().waiter.ScheduleLineBytes("hi\f!", 500);
  Type("c", 1000);
  StopWithF9(2000);
  EXPECT_EQ(Chat(), 0);
  EXPECT_EQ(Row(1), "abc");
  EXPECT_EQ(Row(12), "hi!");
  const std::string sent = SentRaw();
  EXPECT_NE(sent.find(kCyan + "\x1b[12;1Hhi!" + kWhite + "\x1b[1;3Hc"), std::string::npos) << sent;
}

// ESC from the caller is text in either chat; only the sysop's ESC ends it.
TEST_F(SysopChatTest, EscapeFromTheCallerDoesNotEndTheChat) {
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "split screen" : "plain text");
    FreshRemoteCaller(ansi);
    Fake().waiter.ScheduleLineBytes("\x1b", 5000);  // after the ANSI probe gave up
    Type("k", 6000);
    StopWithF9(7000);
    EXPECT_EQ(Chat(), 0);
    EXPECT_TRUE(S().inChat);  // ended by F9 inside the chat
    EXPECT_NE(SentRaw().find("k"), std::string::npos);
  }
}

// The caller's ESC and other control bytes never go back to him raw: ESC c
// would reset his terminal, ESC ( 0 switch it to line drawing for the rest
// of the call.
TEST_F(SysopChatTest, TheCallersControlBytesAreNotEchoed) {
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "split screen" : "plain text");
    FreshRemoteCaller(ansi);
    StartSessionNow();
    Fake().waiter.ScheduleLineBytes("a\x1b" "c\x1b(0\x07\t\x0e" "b", 5000);
    StopWithF9(6000);
    EXPECT_EQ(Chat(), 0);
    const std::string sent = SentRaw();
    const std::string escaped = host::FakeLine::Escaped(sent);
    EXPECT_EQ(sent.find("\x1b" "c"), std::string::npos) << escaped;
    EXPECT_EQ(sent.find("\x1b("), std::string::npos) << escaped;
    EXPECT_EQ(sent.find_first_of("\x07\t\x0e"), std::string::npos) << escaped;
    EXPECT_NE(sent.find("ac(0b"), std::string::npos) << escaped;
  }
}

// A telnet client's Backspace is DEL: it erases the caller's last letter in
// either chat, on both screens.
TEST_F(SysopChatTest, DelFromTheCallerErasesLikeBackspace) {
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "split screen" : "plain text");
    FreshRemoteCaller(ansi);
    Fake().waiter.ScheduleLineBytes("hix\x7fo", 5000);  // after the ANSI probe gave up
    StopWithF9(6000);
    EXPECT_EQ(Chat(), 0);
    const std::string sent = SentRaw();
    EXPECT_NE(sent.find("hix\b \bo"), std::string::npos)
        << host::FakeLine::Escaped(sent);
    EXPECT_EQ(sent.find('\x7f'), std::string::npos) << host::FakeLine::Escaped(sent);
    bool shown = false;
    for (int row = 1; row <= 23; ++row) shown = shown || RowText(row).rfind("hio", 0) == 0;
    EXPECT_TRUE(shown);
  }
}

// The caller's cursor and function keys type nothing into either chat.
TEST_F(SysopChatTest, CallerCursorKeysTypeNothing) {
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "split screen" : "plain text");
    FreshRemoteCaller(ansi);
    Fake().waiter.ScheduleLineBytes("\x1b[Ah\x1bOPi\x1b[1;5C", 5000);  // after the ANSI probe gave up
    StopWithF9(6000);
    EXPECT_EQ(Chat(), 0);
    const std::string sent = SentRaw();
    EXPECT_NE(sent.find("hi"), std::string::npos) << host::FakeLine::Escaped(sent);
    for (const char* key : {"\x1b[A", "\x1bO", "5C"})
      EXPECT_EQ(sent.find(key), std::string::npos) << host::FakeLine::Escaped(sent);
  }
}

TEST_F(SysopChatTest, SysopEscapeEndsTheChat) {
  Type("hi\x1b");
  EXPECT_EQ(Chat(), kNoHalt);
  EXPECT_FALSE(S().inChat);
}

TEST_F(SysopChatTest, ProbeAnsweredGivesTheSplitScreenForTheChatOnly) {
  MakeRemote();
  S().ansiEnabled = false;
  Fake().waiter.ScheduleLineBytes("\x1b[1;1R", 200);
  Type("x", 3000);
  StopWithF9(4000);
  EXPECT_EQ(Chat(), 0);
  EXPECT_EQ(RowText(11).substr(32, 13), "[ Chat Mode ]");
  EXPECT_EQ(Row(1), "x");
  EXPECT_NE(SentRaw().find("\x1b[11;33H["), std::string::npos);

  // A chat that ends normally leaves the session's ANSI setting as it was.
  FreshRemoteCaller(false);
  Fake().waiter.ScheduleLineBytes("\x1b[1;1R", 200);
  Type("\x1b", 3000);
  EXPECT_EQ(Chat(), kNoHalt);
  EXPECT_FALSE(S().ansiEnabled);
}

TEST_F(SysopChatTest, SplitScreenEndsOnCarrierLossAndWaitsWithoutSpinning) {
  MakeRemote();
  Fake().waiter.ScheduleCarrierLoss(10 * 60 * 1000);
  const int waitsBefore = Fake().waiter.waits;
  EXPECT_EQ(Chat(), 0);
  EXPECT_LT(Fake().waiter.waits - waitsBefore, 30);
  EXPECT_TRUE(Row(22) == "Loss of Carrier Detected!  Returning to BBS!" ||
              Row(23) == "Loss of Carrier Detected!  Returning to BBS!");
}

// The common end: the picture from before comes back on both screens, with
// colour sequences only where the attribute changes and only with ANSI on.
struct RepaintCase {
  bool ansi;
  std::string tail;  // the last bytes the caller gets
};

void PrintTo(const RepaintCase& c, std::ostream* os) { *os << (c.ansi ? "ANSI" : "plain"); }

class RepaintTest : public SysopChatTest, public ::testing::WithParamInterface<RepaintCase> {};

TEST_P(RepaintTest, ChatEndRepaintsTheSavedScreen) {
  const RepaintCase& c = GetParam();
  MakeRemote();
  S().ansiEnabled = c.ansi;
  host::LocalScreen& screen = Screen();
  screen.memory[host::LocalScreen::Offset(1, 1)] = 'H';
  screen.memory[host::LocalScreen::Offset(1, 1) + 1] = 0x1E;
  screen.memory[host::LocalScreen::Offset(2, 1)] = 'i';
  screen.memory[host::LocalScreen::Offset(2, 1) + 1] = 0x1E;
  screen.memory[host::LocalScreen::Offset(40, 12)] = '*';
  screen.memory[host::LocalScreen::Offset(79, 23)] = 'X';
  screen.memory[host::LocalScreen::Offset(80, 23)] = 'Y';
  const auto before = screen.memory;
  screen.GotoXY(5, 7);
  screen.attribute = 0x1E;
  Type("typed\x1b");

  EXPECT_EQ(Chat(), kNoHalt);

  EXPECT_TRUE(EndsWith(SentRaw(), c.tail));
  for (int y = 1; y <= 23; ++y)
    for (int x = 1; x <= (y == 23 ? 78 : 80); ++x) {
      const size_t at = host::LocalScreen::Offset(x, y);
      ASSERT_EQ(screen.memory[at], before[at]) << x << "," << y;
      if (c.ansi) {
        ASSERT_EQ(screen.memory[at + 1], before[at + 1]) << x << "," << y;
      }
    }
  if (c.ansi) {
    EXPECT_EQ(screen.WhereX(), 5);
    EXPECT_EQ(screen.WhereY(), 7);
    EXPECT_EQ(screen.attribute, 0x1E);
  }
}

const std::string kBlueYellow = "\x1b[0;1;33;44m";
const std::string kGrey = "\x1b[0;37;40m";
const std::string kBlankRows = std::string(78, ' ') + std::string(80 * 10 + 39, ' ') + "*" +
                               std::string(40 + 80 * 10 + 78, ' ');

INSTANTIATE_TEST_SUITE_P(
    Modes, RepaintTest,
    ::testing::Values(RepaintCase{true, kBlueYellow + "\x1b[2J\x1b[H" + kBlueYellow + "Hi" + kGrey + kBlankRows +
                                            kBlueYellow + " \b\x1b[7;5H"},
                      RepaintCase{false, "Chat mode ended..........\r\n\fHi" + kBlankRows + " \b"}),
    [](const ::testing::TestParamInfo<RepaintCase>& info) { return info.param.ansi ? "Ansi" : "Plain"; });

// The plain chat's word wrap at the local cursor's column 80.
struct PutCharCase {
  const char* what;
  std::string row;  // already on row 5
  std::string sent;
  std::string row5, row6;
};

void PrintTo(const PutCharCase& c, std::ostream* os) { *os << c.what; }

class PlainWrapTest : public SysopChatTest, public ::testing::WithParamInterface<PutCharCase> {};

TEST_P(PlainWrapTest, ChatPutCharWrapsTheLastWord) {
  const PutCharCase& c = GetParam();
  MakeRemote();
  S().ansiEnabled = false;
  Screen().GotoXY(1, 5);
  door::LocalWrite(c.row);
  door::ChatPutChar('Z');
  EXPECT_EQ(SentRaw(), c.sent);
  EXPECT_EQ(Row(5), c.row5);
  EXPECT_EQ(Row(6), c.row6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainWrapTest,
    ::testing::Values(
        PutCharCase{"before column 80", "abc", "Z", "abcZ", ""},
        PutCharCase{"word moves down", k70 + " hello123", Repeat("\b \b", 8) + " \r\nhello123Z", k70, "hello123Z"},
        PutCharCase{"no space", k79, "Z", k79 + "Z", ""},
        PutCharCase{"column 1 is not searched", " " + k78, "Z", " " + k78 + "Z", ""}),
    [](const ::testing::TestParamInfo<PutCharCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
      return name;
    });

TEST_F(SysopChatTest, PlainChatTypesBothSides) {
  MakeRemote();
  S().ansiEnabled = false;
  Fake().waiter.ScheduleLineBytes("yo\r", 4000);
  Type("hi there\r", 5000);
  Type("\x1b", 6000);
  EXPECT_EQ(Chat(), kNoHalt);
  const std::string sent = SentRaw();
  const size_t entered = sent.find("\r\nChat mode entered..........\r\n\r\n");
  ASSERT_NE(entered, std::string::npos);
  EXPECT_NE(sent.find("yo\r\n\r\nhi there\r\n\r\n\r\nChat mode ended..........\r\n", entered),
            std::string::npos);
}

TEST_F(SysopChatTest, PlainChatEndsOnCarrierLossAndRedrawsTheStatusLine) {
  MakeRemote();
  S().ansiEnabled = false;
  Fake().waiter.ScheduleCarrierLoss(150 * 1000);
  const int waitsBefore = Fake().waiter.waits;
  EXPECT_EQ(Chat(), 0);
  EXPECT_EQ(LastReport(), "");
  // The ANSI probe waits tick by tick for three seconds; a spinning chat
  // would wait thousands of times.
  EXPECT_LT(Fake().waiter.waits - waitsBefore, 200);
  // Redrawn at 61 and 122 seconds: two minutes on.
  EXPECT_NE(RowText(24).find("Time On  :   2"), std::string::npos) << RowText(24);
  const std::string sent = SentRaw();
  EXPECT_TRUE(EndsWith(sent, "Loss of Carrier Detected!  Returning to BBS!\r\n")) << host::FakeLine::Escaped(sent);
}

TEST_F(SysopChatTest, FunctionKeysWorkInsideTheChat) {
  // F7 gives time, F10 opens no second chat, Alt+D runs the shell and brings
  // the chat back; the caller's next byte still goes to the caller's pane.
  testsupport::ScopedEnv comspec("COMSPEC", "/no/such/shell");
  MakeRemote();
  Type("a");
  TypeExtended(scan::kF7, 100);
  Fake().waiter.ScheduleLineBytes("\x1bq", 200);
  TypeExtended(scan::kF10, 300);
  TypeExtended(scan::kAltD, 400);
  Type("b", 500);
  StopWithF9(600);
  EXPECT_EQ(Chat(), 0);
  EXPECT_EQ(S().timeLimit, 65);
  EXPECT_EQ(Row(1), "ab");
  EXPECT_EQ(Row(12), "q");  // the caller's ESC is not echoed
  EXPECT_EQ(RowText(11).substr(32, 13), "[ Chat Mode ]");
  EXPECT_NE(SentRaw().find("Your sysop has dropped to DOS....."), std::string::npos);
}

}  // namespace

namespace {

// A socket: its hang-up wakes the wait, but carrier is seen gone only once a
// read finds the end.
class SocketLikeLine : public host::FakeLine {
 public:
  size_t Read(uint8_t* buf, size_t max) override {
    if (hangupAt >= 0 && host::TheHost().clock->MonotonicMs() >= hangupAt) {
      dcd = false;
      return 0;
    }
    return FakeLine::Read(buf, max);
  }
  int64_t hangupAt = -1;
};

TEST_F(SysopChatTest, HangUpInEitherChatEndsTheSessionAtOnce) {
  for (const bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "split-screen chat" : "plain chat");
    MakeRemote();
    S().ansiEnabled = ansi;
    StartSessionNow();  // the plain chat's probe runs the session watch
    SocketLikeLine socket;
    host::TheHost().line = &socket;
    const int64_t start = Fake().clock.MonotonicMs();
    socket.hangupAt = start + 10000;
    Fake().waiter.ScheduleLineBytes("", 10000);  // what wakes a real wait at the hang-up
    EXPECT_EQ(Chat(), 0);
    EXPECT_LT(Fake().clock.MonotonicMs() - socket.hangupAt, 1000);
    const std::string sent = socket.TakeSent();
    EXPECT_NE(sent.find("Loss of Carrier Detected!  Returning to BBS!"), std::string::npos)
        << host::FakeLine::Escaped(sent);
    host::TheHost().line = &Fake().line;
    door::ResetSession();
  }
}

}  // namespace
