// SPDX-License-Identifier: BSD-2-Clause
// Key input and the session watch with the fake clock: time-outs that take
// minutes run in no real time.
#include <gtest/gtest.h>

#include "support/door_fixture.h"
#include "runtime/console.h"
#include "runtime/input.h"
#include "runtime/session.h"

namespace {

using testsupport::DoorTest;
using testsupport::kNoHalt;
namespace scan = testsupport::scan;

constexpr const char* kCarrierMessage = "Loss of Carrier Detected!  Returning to BBS!";
constexpr const char* kInactivityMessage = "Keyboard input time has expired!";
constexpr const char* kTimeMessage = "Sorry, your time has expired!";

class InputTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Screen().SetWindow(1, 1, 80, 23);
    StartAt(12, 0, 0);
    S().callerName = "Test Caller";
  }
  void StartAt(int h, int m, int s) {
    Fake().clock.Set(h, m, s);
    S().sessionStartHour = uint16_t(h);
    S().sessionStartMinute = uint16_t(m);
    S().sessionStartSecond = uint16_t(s);
  }
  int64_t NowMs() { return Fake().clock.MonotonicMs(); }
  // The end message stands on row 22: written on row 23, its own line end
  // scrolls it up one row.
  std::string EndMessage() { return Row(22); }
  int GetKeyUntilHalt(uint8_t* key = nullptr) {
    return RunUntilHalt([&] {
      uint8_t k = door::DoorGetKey();
      if (key) *key = k;
    });
  }
};

TEST(ElapsedSeconds, OnePassOverMidnight) {
  struct Case { int32_t earlier, later, elapsed; };
  const Case cases[] = {
      {100, 160, 60}, {0, 0, 0}, {86399, 0, 1}, {86370, 30, 60}, {86399, 86399, 0}, {43200, 43199, 86399},
  };
  for (const Case& c : cases) EXPECT_EQ(door::ElapsedSeconds(c.earlier, c.later), c.elapsed);
}

TEST_F(InputTest, MinutesOnAndLeft) {
  Fake().clock.Advance(59999);
  EXPECT_EQ(door::DoorMinutesOn(), 0);
  Fake().clock.Advance(1);
  EXPECT_EQ(door::DoorMinutesOn(), 1);
  EXPECT_EQ(door::DoorMinutesLeft(), 59);
  S().timeLimit = 0;
  EXPECT_EQ(door::DoorMinutesLeft(), -1);
  StartAt(23, 58, 0);
  Fake().clock.Set(0, 3, 30);
  EXPECT_EQ(door::DoorMinutesOn(), 5);
}

TEST_F(InputTest, LocalKeyIsReturned) {
  Type("a", 5000);
  uint8_t key = 0;
  EXPECT_EQ(GetKeyUntilHalt(&key), kNoHalt);
  EXPECT_EQ(key, 'a');
  EXPECT_EQ(NowMs() - 1000000, 5000) << "the wait ends when the key comes";
}

TEST_F(InputTest, InactivityAfterThreePeriodsAndNotBefore) {
  int64_t start = NowMs();
  Type("k", 182000);
  uint8_t key = 0;
  EXPECT_EQ(GetKeyUntilHalt(&key), kNoHalt) << "a key at 182 s is still in time";
  EXPECT_EQ(key, 'k');

  start = NowMs();
  EXPECT_EQ(GetKeyUntilHalt(), 0);
  int64_t waited = NowMs() - start;
  EXPECT_GE(waited, 183000 + 1000) << "three periods of more than 60 s, then the pause";
  EXPECT_LT(waited, 186000 + 1000);
  EXPECT_EQ(EndMessage(), kInactivityMessage);
  EXPECT_EQ(AttrAt(1, 22), 0x0E) << "yellow on black";
}

TEST_F(InputTest, InactivityPeriodsRefreshTheStatusLine) {
  Type("k", 125000);
  EXPECT_EQ(GetKeyUntilHalt(), kNoHalt);
  EXPECT_EQ(TextAt(66, 24, 14), "Time On  :   2") << "redrawn after the second period";
}

TEST_F(InputTest, InactivityAcrossMidnight) {
  StartAt(23, 59, 30);
  EXPECT_EQ(GetKeyUntilHalt(), 0);
  EXPECT_EQ(EndMessage(), kInactivityMessage);
  host::TimeOfDay now = Fake().clock.Now();
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.minute, 2);
}

TEST_F(InputTest, TimeLimitEndsTheWaitOnTime) {
  S().timeLimit = 2;
  int64_t start = NowMs();
  EXPECT_EQ(GetKeyUntilHalt(), 0);
  EXPECT_EQ(EndMessage(), kTimeMessage);
  EXPECT_GE(NowMs() - start, 120000 + 1000);
  EXPECT_LT(NowMs() - start, 121000 + 1000);
}

TEST_F(InputTest, NoTimeLeftWithKeyWaitingReturnsTheKey) {
  S().timeLimit = 0;
  Type("y");
  uint8_t key = 0;
  EXPECT_EQ(GetKeyUntilHalt(&key), kNoHalt);
  EXPECT_EQ(key, 'y');
  int64_t before = NowMs();
  EXPECT_EQ(GetKeyUntilHalt(), 0) << "the next call that has to wait ends";
  EXPECT_EQ(EndMessage(), kTimeMessage);
  EXPECT_EQ(NowMs() - before, 1000) << "at once, then the pause";
}

TEST_F(InputTest, F6BelowZeroShowsAndEnds) {
  S().timeLimit = 3;
  TypeExtended(scan::kF6);
  EXPECT_EQ(RunUntilHalt([] { door::DoorGetKey(); }, false), 0);
  EXPECT_EQ(S().timeLimit, -2);
  EXPECT_EQ(TextAt(66, 25, 14), "Time Left : -2");
  EXPECT_EQ(EndMessage(), kTimeMessage);
}

TEST_F(InputTest, F7GivesFiveMinutes) {
  TypeExtended(scan::kF7);
  Type("x");
  EXPECT_EQ(GetKeyUntilHalt(), kNoHalt);
  EXPECT_EQ(S().timeLimit, 65);
  EXPECT_EQ(TextAt(66, 25, 14), "Time Left : 65");
}

TEST_F(InputTest, F9EndsAtOnceWithoutMessage) {
  TypeExtended(scan::kF9);
  EXPECT_EQ(GetKeyUntilHalt(), 0);
  EXPECT_EQ(EndMessage(), "");
  EXPECT_EQ(Row(23), "");
}

TEST_F(InputTest, F10DuringAChatDoesNothing) {
  S().inChat = true;
  door::DoorWrite("caller text");
  TypeExtended(scan::kF10);
  Type("x");
  uint8_t key = 0;
  EXPECT_EQ(GetKeyUntilHalt(&key), kNoHalt);
  EXPECT_EQ(key, 'x');
  EXPECT_EQ(Row(1), "caller text") << "no chat screen drawn";
  EXPECT_TRUE(S().inChat);
}

TEST_F(InputTest, HomeTogglesTheHelpLayout) {
  TypeExtended(scan::kHome);
  Type("x");
  EXPECT_EQ(GetKeyUntilHalt(), kNoHalt);
  EXPECT_TRUE(S().statusHelpShown);
  EXPECT_EQ(TextAt(2, 24, 19), "[F6] Take 5 Minutes");
  TypeExtended(scan::kHome);
  Type("x");
  EXPECT_EQ(GetKeyUntilHalt(), kNoHalt);
  EXPECT_FALSE(S().statusHelpShown);
  EXPECT_EQ(TextAt(1, 24, 40), " Test Caller" + std::string(28, ' ')) << "cleared before the redraw";
  EXPECT_EQ(TextAt(33, 25, 15), "[HOME] For Help");
}

// Every other extended key is swallowed and starts the wait afresh,
// inactivity count included.
TEST_F(InputTest, OtherExtendedKeyRestartsTheWait) {
  for (uint8_t code : {scan::kUp, scan::kLeft, scan::kF1, uint8_t(0x85)}) {
    SCOPED_TRACE(int(code));
    StartAt(12, 0, 0);
    int64_t start = NowMs();
    TypeExtended(code, 150000);
    EXPECT_EQ(GetKeyUntilHalt(), 0);
    EXPECT_EQ(EndMessage(), kInactivityMessage);
    EXPECT_GE(NowMs() - start, 150000 + 183000 + 1000);
  }
}

TEST_F(InputTest, KeyWaitingConsumesNothingAndActsOnNothing) {
  EXPECT_FALSE(door::DoorKeyWaiting());
  TypeExtended(scan::kF9);
  EXPECT_TRUE(door::DoorKeyWaiting());
  EXPECT_TRUE(door::DoorKeyWaiting());
  EXPECT_EQ(GetKeyUntilHalt(), 0) << "the F9 is handled by the next key wait";
}

TEST_F(InputTest, KeyWaitingSeesCallerBytes) {
  MakeRemote();
  EXPECT_FALSE(door::DoorKeyWaiting());
  Fake().line.Receive("z");
  EXPECT_TRUE(door::DoorKeyWaiting());
  EXPECT_TRUE(door::DoorKeyWaiting());
  uint8_t key = 0;
  EXPECT_EQ(GetKeyUntilHalt(&key), kNoHalt);
  EXPECT_EQ(key, 'z');
}

TEST_F(InputTest, LocalKeyWinsOverCallerByte) {
  MakeRemote();
  Fake().line.Receive("r");
  Type("l");
  uint8_t first = 0, second = 0;
  EXPECT_EQ(GetKeyUntilHalt(&first), kNoHalt);
  EXPECT_EQ(GetKeyUntilHalt(&second), kNoHalt);
  EXPECT_EQ(first, 'l');
  EXPECT_EQ(second, 'r');
}

TEST_F(InputTest, CallerBytesComeAsReceived) {
  MakeRemote();
  const std::string bytes("\r\n\0\xff\x7f", 5);
  Fake().line.Receive(bytes);
  for (char expected : bytes) {
    uint8_t key = 1;
    ASSERT_EQ(GetKeyUntilHalt(&key), kNoHalt);
    EXPECT_EQ(key, uint8_t(expected));
  }
}

// The caller's cursor and function keys arrive as escape sequences; each is
// one key press that the door ignores. What follows it is the next key.
TEST_F(InputTest, CallerEscapeSequencesAreIgnoredKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string keys;  // what DoorGetKey returns, in order, before the final "z"
  };
  const Case cases[] = {
      {"cursor down", "\x1b[B", ""},
      {"cursor keys in application mode", "\x1bOA\x1bOD", ""},
      {"F1 in SS3 form, F5 and Delete in tilde form", "\x1bOP\x1b[15~\x1b[3~", ""},
      {"shifted arrow with parameters", "\x1b[1;2C", ""},
      {"a lone ESC is the ESC key", "\x1b", "\x1b"},
      {"ESC and a letter are two keys", "\x1bx", "\x1bx"},
      {"ESC ESC then an arrow: one ESC key", "\x1b\x1b[A", "\x1b"},
      {"a sequence broken by a control byte is no key", "\x1b[1\r", "\x1b[1\r"},
      {"a runaway ESC [ is no key", "\x1b[" + std::string(40, '1') + "m",
       "\x1b[" + std::string(40, '1') + "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeRemote();
    Fake().line.Receive(c.bytes + "z");
    std::string got;
    for (;;) {
      uint8_t key = 0;
      ASSERT_EQ(GetKeyUntilHalt(&key), kNoHalt);
      if (key == 'z') break;
      got += char(key);
    }
    EXPECT_EQ(got, c.keys);
  }
}

// A lone ESC waits the keyboard's ESC delay for the rest of a sequence; the
// rest of a sequence that comes within it still belongs to it.
TEST_F(InputTest, CallerEscWaitsTheEscDelay) {
  MakeRemote();
  Fake().line.Receive("\x1b");
  Fake().waiter.ScheduleLineBytes("[A", 20);
  Fake().waiter.ScheduleLineBytes("q", 500);
  uint8_t key = 0;
  ASSERT_EQ(GetKeyUntilHalt(&key), kNoHalt);
  EXPECT_EQ(key, 'q');

  Fake().line.Receive("\x1b");
  Fake().waiter.ScheduleLineBytes("[A", 200);
  const int64_t start = NowMs();
  ASSERT_EQ(GetKeyUntilHalt(&key), kNoHalt);
  EXPECT_EQ(key, 0x1b);
  EXPECT_GE(NowMs() - start, 40);
  EXPECT_LT(NowMs() - start, 100);
  ASSERT_EQ(GetKeyUntilHalt(&key), kNoHalt);
  EXPECT_EQ(key, '[');
}

TEST_F(InputTest, CarrierGoneEndsEvenWithKeysWaiting) {
  MakeRemote();
  Fake().line.dcd = false;
  Fake().line.Receive("a");
  Type("b");
  int64_t start = NowMs();
  EXPECT_EQ(GetKeyUntilHalt(), 0);
  EXPECT_EQ(EndMessage(), kCarrierMessage);
  EXPECT_EQ(NowMs(), start) << "no pause";
}

TEST_F(InputTest, CarrierLostDuringTheWaitEndsAtOnce) {
  MakeRemote();
  Fake().waiter.ScheduleCarrierLoss(30000);
  int64_t start = NowMs();
  EXPECT_EQ(GetKeyUntilHalt(), 0);
  EXPECT_EQ(EndMessage(), kCarrierMessage);
  EXPECT_EQ(NowMs() - start, 30000);
}

TEST_F(InputTest, LocalSessionNeverLooksAtTheLine) {
  Fake().AttachLine();
  Fake().line.dcd = false;
  Type("l", 1000);
  uint8_t key = 0;
  EXPECT_EQ(GetKeyUntilHalt(&key), kNoHalt);
  EXPECT_EQ(key, 'l');
}

// The wait blocks in the waiter: a few turns per inactivity period, not one
// per millisecond.
TEST_F(InputTest, WaitBlocksInsteadOfPolling) {
  EXPECT_EQ(GetKeyUntilHalt(), 0);
  EXPECT_LT(Fake().waiter.waits, 20);
}

TEST_F(InputTest, ReadLineTable) {
  struct Case {
    const char* name;
    std::string keys;
    std::string line;
    std::string echo;  // what the caller receives before the line end
  };
  const std::string letters256(256, 'q');
  const Case cases[] = {
      {"letters", "abc\r", "abc", "***"},
      {"empty", "\r", "", ""},
      {"backspace edits", "ab\bc\r", "ac", "**\\x08 \\x08*"},
      {"backspace on empty sends nothing", "\b\bx\r", "x", "*"},
      {"backspace past the start", "a\b\b\bz\r", "z", "*\\x08 \\x08*"},
      {"DEL edits like backspace", "pw\x7fx\r", "px", "**\\x08 \\x08*"},
      {"DEL on empty sends nothing", "\x7fx\r", "x", "*"},
      {"ESC and LF are stored", "a\x1b\n\r", "a\x1b\n", "***"},
      {"256th letter echoes but is dropped", letters256 + "\r", letters256.substr(0, 255), std::string(256, '*')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeRemote();
    S().ansiEnabled = false;
    Screen().ClearWindow();
    Sent();
    Fake().line.Receive(c.keys);
    std::string line = "junk";
    EXPECT_EQ(RunUntilHalt([&] { door::DoorReadLine(line); }), kNoHalt);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(Sent(), c.echo + "\\x0D\\x0A");
    for (int y = 1; y <= 23; ++y) {
      std::string row = Row(y);
      EXPECT_EQ(row.find_first_not_of('*'), std::string::npos) << "row " << y << ": " << row;
    }
  }
}

TEST_F(InputTest, ReadLineEchoesOnlyStarsLocally) {
  Type("se\bcret\r");
  std::string line;
  EXPECT_EQ(RunUntilHalt([&] { door::DoorReadLine(line); }), kNoHalt);
  EXPECT_EQ(line, "scret");
  EXPECT_EQ(Row(1), "*****");
  EXPECT_EQ(Screen().WhereY(), 2);
}

TEST_F(InputTest, LocalReadLineEchoesAndEdits) {
  struct Case { std::string keys; std::string line; std::string shown; };
  const Case cases[] = {
      {"Sysop\r", "Sysop", "Sysop"},
      {"Ab\bc\n", "Ac", "Ac"},
      {std::string("x\0\x3by\r", 5), "xy", "xy"},  // F1 does nothing here
      {"a\x1b\x01z\r", "az", "az"},               // other control bytes are not taken
      {std::string(300, 'n') + "\r", std::string(255, 'n'), std::string(80, 'n')},
  };
  for (const Case& c : cases) {
    Screen().ClearWindow();
    Type(c.keys);
    std::string line;
    EXPECT_EQ(RunUntilHalt([&] { line = door::LocalReadLine(); }), kNoHalt);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(Row(1), c.shown);
  }
}

TEST_F(InputTest, LocalReadLineGivesUpAfterThreeIdlePeriods) {
  int64_t start = NowMs();
  EXPECT_EQ(RunUntilHalt([] { door::LocalReadLine(); }), 0);
  EXPECT_GE(NowMs() - start, 183000);
  EXPECT_EQ(EndMessage(), kInactivityMessage);
}

}  // namespace
