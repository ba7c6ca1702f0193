// SPDX-License-Identifier: BSD-2-Clause
// Output to the caller and the local screen: the bytes the caller gets (the
// fake line) and what the sysop's screen shows.
#include <gtest/gtest.h>

#include "support/door_fixture.h"
#include "runtime/console.h"
#include "runtime/session.h"

namespace {

using testsupport::DoorTest;

// Each test calls the output functions and compares two results: the bytes sent to the caller and
// the state of the local screen. MakeRemote turns the session into a remote one; without it output
// stays local. Sent() shows control bytes in escaped form, SentRaw() gives them as they are, and
// reading takes the bytes away, so a bare Sent() discards earlier output before the part under
// test.
class ConsoleTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Screen().SetWindow(1, 1, 80, 23);
  }
};

// The sequence starts with a reset, then blink (5) and bright (1) if set, then foreground and
// background. Red and blue swap bits between the two numberings: 0x8C is blink, bright, foreground
// 4, which becomes 31, and background 0, which becomes 40.
TEST(AnsiColorSequence, Table) {
  struct Case { uint8_t attr; const char* seq; };
  const Case cases[] = {
      {0x0E, "\x1b[0;1;33;40m"}, {0x07, "\x1b[0;37;40m"},    {0x8C, "\x1b[0;5;1;31;40m"},
      {0x70, "\x1b[0;30;47m"},   {0x1F, "\x1b[0;1;37;44m"},  {0xFF, "\x1b[0;5;1;37;47m"},
      {0x00, "\x1b[0;30;40m"},   {0x52, "\x1b[0;32;45m"},    {0x63, "\x1b[0;36;43m"},
  };
  for (const Case& c : cases) EXPECT_EQ(door::AnsiColorSequence(c.attr), c.seq) << int(c.attr);
}

// The local interpreter must land on exactly the attribute a colour sequence
// stands for, for every attribute, so saving and restoring a colour is exact.
TEST_F(ConsoleTest, LocalSetColorGivesExactlyTheAttribute) {
  for (int attr = 0; attr < 256; ++attr) {
    // Starting from the complement makes each bit differ from the target, so a bit that is carried
    // over shows up: 0x07 starts from 0xF8.
    Screen().attribute = uint8_t(255 - attr);
    // The background runs to 15 because its bit 8 stands for blink.
    door::LocalSetColor(attr & 15, attr >> 4);
    ASSERT_EQ(int(Screen().attribute), attr);
  }
}

TEST_F(ConsoleTest, SetColorRemoteSendsFullSequence) {
  MakeRemote();
  door::DoorSetColor(14, 0);
  EXPECT_EQ(Sent(), "\\e[0;1;33;40m");
  EXPECT_EQ(int(Screen().attribute), 0x0E);
}

TEST_F(ConsoleTest, SetColorWithoutAnsiDoesNothing) {
  MakeRemote();
  S().ansiEnabled = false;
  // A colour other than the requested 0x0E, so a change would be seen.
  Screen().attribute = 0x1F;
  door::DoorSetColor(14, 0);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(int(Screen().attribute), 0x1F);
}

TEST_F(ConsoleTest, SetColorLocalChangesOnlyTheLocalScreen) {
  Fake().AttachLine();  // a line that must stay silent: the session is local
  door::DoorSetColor(12, 1);
  EXPECT_EQ(int(Screen().attribute), 0x1C);
  EXPECT_EQ(Sent(), "");
}

TEST_F(ConsoleTest, SavedColourRestoresExactlyWithBlink) {
  MakeRemote();
  door::DoorSetColor(12, 8);
  // The background getter must include the blink bit; without it the restore would give 0x0C
  // instead of 0x8C.
  int fg = door::DoorGetForeground(), bg = door::DoorGetBackground();
  EXPECT_EQ(fg, 12);
  EXPECT_EQ(bg, 8);
  door::DoorSetColor(7, 0);
  door::DoorSetColor(fg, bg);
  EXPECT_EQ(int(Screen().attribute), 0x8C);
  EXPECT_EQ(Sent(), "\\e[0;5;1;31;40m\\e[0;37;40m\\e[0;5;1;31;40m");
}

TEST_F(ConsoleTest, WriteLineResetsColourAroundLineEnd) {
  MakeRemote();
  door::DoorSetColor(14, 1);
  Sent();
  door::DoorWriteLine("Hi");
  // The reset to 7 on 0 comes before the line end and the old colour 0x1E after it, so later text
  // continues in yellow on blue.
  EXPECT_EQ(Sent(), "Hi\\e[0;37;40m\\x0D\\x0A\\e[0;1;33;44m");
  EXPECT_EQ(int(Screen().attribute), 0x1E);
  EXPECT_EQ(Row(1), "Hi");
  EXPECT_EQ(Screen().WhereY(), 2);
  EXPECT_EQ(AttrAt(40, 1), 0x07) << "the rest of the line is not painted in the background colour";
}

TEST_F(ConsoleTest, WriteLineWithoutAnsiIsOnlyCrLf) {
  MakeRemote();
  S().ansiEnabled = false;
  door::DoorWriteLine("Hi");
  EXPECT_EQ(Sent(), "Hi\\x0D\\x0A");
}

TEST_F(ConsoleTest, WriteGoesToBothSidesUnchanged) {
  MakeRemote();
  std::string bytes = "A\x1b[1;31mB\b\tC\xfe\xff";
  door::DoorWrite(bytes);
  EXPECT_EQ(SentRaw(), bytes);
  EXPECT_EQ(Screen().CharAt(1, 1), 'A');
  // "A" and "B" fill columns 1 and 2, the backspace returns to 2, and the tab moves on to 9.
  EXPECT_EQ(Screen().CharAt(9, 1), 'C');
  EXPECT_EQ(Screen().CharAt(10, 1), 0xFE);
}

TEST_F(ConsoleTest, SplitSequenceReachesCallerAsWritten) {
  MakeRemote();
  door::DoorWrite("\x1b[1;3");
  door::DoorWrite("1m");
  EXPECT_EQ(Sent(), "\\e[1;31m");
  EXPECT_EQ(int(Screen().attribute), 0x0C);
}

TEST_F(ConsoleTest, BackspaceInColumnOneStillReachesCaller) {
  MakeRemote();
  door::DoorWrite("\b");
  // The byte is sent even though the local cursor cannot move, as the local column does not filter
  // what the caller gets.
  EXPECT_EQ(Sent(), "\\x08");
  EXPECT_EQ(Screen().WhereX(), 1);
  EXPECT_EQ(Row(1), "");
}

TEST_F(ConsoleTest, WriteNumber) {
  MakeRemote();
  // Includes both ends of the 16-bit range; -32768 has no positive counterpart in 16 bits.
  for (int16_t v : {int16_t(0), int16_t(7), int16_t(-5), int16_t(32767), int16_t(-32768)}) {
    door::DoorWriteNumber(v);
    EXPECT_EQ(SentRaw(), std::to_string(v));
  }
}

TEST_F(ConsoleTest, GotoXY) {
  MakeRemote();
  door::DoorGotoXY(33, 11);
  // The call takes column then row, but the sequence carries row first.
  EXPECT_EQ(Sent(), "\\e[11;33H");
  EXPECT_EQ(Screen().WhereX(), 33);
  EXPECT_EQ(Screen().WhereY(), 11);
  S().ansiEnabled = false;
  door::DoorGotoXY(2, 2);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Screen().WhereX(), 33);
}

TEST_F(ConsoleTest, ClearScreenRedrawsStatusLine) {
  MakeRemote();
  S().callerName = "Jane Caller";
  door::DoorWrite("old text");
  Sent();
  door::DoorClearScreen();
  // The home is sent explicitly because not all terminals move the cursor on ESC[2J.
  EXPECT_EQ(Sent(), "\\e[2J\\e[H");
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(TextAt(2, 24, 11), "Jane Caller");

  S().ansiEnabled = false;
  door::DoorWrite("more");
  Sent();
  door::DoorClearScreen();
  // Without ANSI the caller gets a single form feed instead.
  EXPECT_EQ(Sent(), "\\x0C");
  EXPECT_EQ(Row(1), "");
}

TEST_F(ConsoleTest, BellRemoteIsSilentLocally) {
  MakeRemote();
  int before = Screen().bellCount;
  door::DoorBell();
  EXPECT_EQ(Sent(), "\\x07");
  EXPECT_EQ(Screen().bellCount, before);
}

TEST_F(ConsoleTest, BellLocalRingsTheScreen) {
  int before = Screen().bellCount;
  door::DoorBell();
  EXPECT_EQ(Screen().bellCount, before + 1);
}

// A rate from the drop file but no open port (the start-up stopped before
// opening it, or the drop file named no port): nothing may reach a line.
TEST_F(ConsoleTest, UnopenedPortGetsNothing) {
  MakeRemote();
  // Cleared after MakeRemote, so the session still counts as remote and only the port is missing.
  // The local screen must go on showing text.
  S().portOpen = false;
  door::DoorWrite("x");
  door::DoorSetColor(7, 0);
  door::DoorBell();
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Row(1), "x");
}

}  // namespace
