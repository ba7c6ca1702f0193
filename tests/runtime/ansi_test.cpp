// SPDX-License-Identifier: BSD-2-Clause
// The local ANSI interpreter: what the sysop's screen does for each byte
// sequence, read back from the in-memory screen.
#include <gtest/gtest.h>

#include "support/door_fixture.h"
#include "runtime/console.h"
#include "runtime/session.h"

namespace {

using testsupport::DoorTest;

// Tests feed bytes to the local interpreter with LocalWrite or LocalPutChar, then compare cursor,
// attribute, cell text and the session's sequence state with what is expected. The screen and the
// session outlive a single write, so an unfinished sequence, a saved cursor or a colour carries
// over into the next write of the same test. The window covers rows 1 to 23, leaving rows 24 and
// 25 as status rows that interpreted text must not reach.
class AnsiTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Screen().SetWindow(1, 1, 80, 23);
  }
  void At(int x, int y) { Screen().GotoXY(x, y); }
};

// One row of the table: the state before, the bytes written, and the state after. Only the start
// row's text is compared, so a case that moves elsewhere and prints there would not have that text
// checked.
struct InterpreterCase {
  const char* name;
  int startX, startY;
  uint8_t startAttr;
  std::string input;
  int x, y;       // cursor afterwards (window coordinates)
  uint8_t attr;   // attribute afterwards
  std::string row;  // text of the start row afterwards, trailing blanks removed
};

// Relative moves are refused as a whole, not clamped: 5 up from row 3 would be row -2, so the
// cursor stays on 3. Colour numbers apply left to right: in "1;;5" the 1 sets bright, the empty
// one resets to 7 and the 5 adds blink (0x80), giving 0x87. From 0x8F, 31 makes the foreground red
// but keeps bright (0xC), and 42 makes the background green but keeps blink (0xA), giving 0xAC.
// The NUL case passes its length because a plain literal would end at the NUL.
const InterpreterCase kCases[] = {
    // Cursor targets outside the window leave the cursor where it is.
    {"up past the top", 1, 3, 7, "\x1b[5A", 1, 3, 7, ""},
    {"up within", 1, 3, 7, "\x1b[2A", 1, 1, 7, ""},
    {"down past the window", 1, 20, 7, "\x1b[4B", 1, 20, 7, ""},
    {"down within", 1, 20, 7, "\x1b[3B", 1, 23, 7, ""},
    {"right past column 80", 78, 5, 7, "\x1b[3C", 78, 5, 7, ""},
    {"right within", 78, 5, 7, "\x1b[2C", 80, 5, 7, ""},
    {"left past column 1", 3, 5, 7, "\x1b[3D", 3, 5, 7, ""},
    {"left within", 3, 5, 7, "\x1b[2D", 1, 5, 7, ""},
    {"one up at the top", 4, 1, 7, "\x1b[A", 4, 1, 7, ""},
    {"one up", 4, 2, 7, "\x1b[A", 4, 1, 7, ""},
    {"one down", 4, 2, 7, "\x1b[B", 4, 3, 7, ""},
    {"one right", 4, 2, 7, "\x1b[C", 5, 2, 7, ""},
    {"one left", 4, 2, 7, "\x1b[D", 3, 2, 7, ""},
    {"one left at column 1", 1, 2, 7, "\x1b[D", 1, 2, 7, ""},
    {"row and column", 5, 5, 7, "\x1b[11;33H", 33, 11, 7, ""},
    {"F like H", 5, 5, 7, "\x1b[2;5F", 5, 2, 7, ""},
    {"row alone goes to column 1", 5, 5, 7, "\x1b[10H", 1, 10, 7, ""},
    {"row and empty column moves nothing", 5, 5, 7, "\x1b[10;H", 5, 5, 7, ""},
    {"row 24 is outside the window", 5, 5, 7, "\x1b[24;1H", 5, 5, 7, ""},
    {"column 81 is outside", 5, 5, 7, "\x1b[1;81H", 5, 5, 7, ""},
    {"row 0 is outside", 5, 5, 7, "\x1b[0;4H", 5, 5, 7, ""},
    {"home", 5, 5, 7, "\x1b[H", 1, 1, 7, ""},
    {"home by F", 5, 5, 7, "\x1b[F", 1, 1, 7, ""},
    {"restore without a save goes to 1,1", 5, 5, 7, "\x1b[u", 1, 1, 7, ""},
    // Colours.
    {"m without a number is dropped", 1, 1, 0x1E, "\x1b[m", 1, 1, 0x1E, ""},
    {"reset", 1, 1, 0x1E, "\x1b[0m", 1, 1, 7, ""},
    {"bright, empty resets, blink", 1, 1, 0x1E, "\x1b[1;;5m", 1, 1, 0x87, ""},
    {"bright yellow on blue", 1, 1, 7, "\x1b[1;33;44m", 1, 1, 0x1E, ""},
    {"colours keep bright and blink", 1, 1, 0x8F, "\x1b[31;42m", 1, 1, 0xAC, ""},
    {"reverse is consumed, changes nothing", 1, 1, 0x1E, "\x1b[7mA", 2, 1, 0x1E, "A"},
    {"unknown numbers change nothing", 1, 1, 0x1E, "\x1b[38;49;2m", 1, 1, 0x1E, ""},
    // Dropped sequences show none of their bytes.
    {"J without a number is dropped", 1, 1, 7, "X\x1b[J", 2, 1, 7, "X"},
    {"3J is not a clear", 1, 1, 7, "X\x1b[3J", 2, 1, 7, "X"},
    {"semicolon first drops the sequence at it", 1, 1, 7, "\x1b[;5H", 3, 1, 7, "5H"},
    {"question mark is dropped, the rest is text", 1, 1, 7, "\x1b[?25hA", 5, 1, 7, "25hA"},
    {"lower-case f is not a cursor move", 5, 5, 7, "\x1b[2;2f", 5, 5, 7, ""},
    {"overlong parameters recover", 1, 1, 7, "\x1b[" + std::string(300, '1') + "mZ", 2, 1, 7, "Z"},
    // ESC not followed by "[" shows as glyphs.
    {"ESC x shows two glyphs", 1, 1, 7, "\x1bx", 3, 1, 7, "\x1bx"},
    {"ESC ESC shows the first and keeps escaping", 1, 1, 7, "\x1b\x1b[C", 3, 1, 7, "\x1b"},
    // Control bytes of the idle state.
    {"NUL is ignored", 1, 1, 7, std::string("a\0b", 3), 3, 1, 7, "ab"},
    {"BS erases to the left", 1, 1, 7, "abcd\b", 4, 1, 7, "abc"},
    {"DEL erases like BS", 1, 1, 7, "abcd\x7f", 4, 1, 7, "abc"},
    {"BS in column 1 does nothing", 1, 1, 7, "\b", 1, 1, 7, ""},
    {"TAB in column 1 goes to 9", 1, 1, 7, "\t", 9, 1, 7, ""},
    {"TAB in column 8 writes one space", 8, 1, 7, "\t", 9, 1, 7, ""},
    {"TAB on a stop goes to the next", 9, 1, 7, "\t", 17, 1, 7, ""},
    {"CR returns to column 1", 9, 1, 7, "ab\rc", 2, 1, 7, "c       ab"},
};

TEST_F(AnsiTest, InterpreterCases) {
  for (const InterpreterCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Empties any sequence a failed case left open, which would otherwise swallow the start of
    // this one. The saved cursor is not reset here, so a case containing ESC[s would change what
    // the restore case finds.
    S().escapeBuffer.clear();
    Screen().ClearWindow();
    // Placed after the clear, so the start position does not depend on where clearing leaves the
    // cursor.
    At(c.startX, c.startY);
    Screen().attribute = c.startAttr;
    door::LocalWrite(c.input);
    EXPECT_EQ(Screen().WhereX(), c.x);
    EXPECT_EQ(Screen().WhereY(), c.y);
    EXPECT_EQ(int(Screen().attribute), int(c.attr));
    EXPECT_EQ(Row(c.startY), c.row);
    EXPECT_EQ(S().escapeBuffer, "") << "sequence left open";
  }
}

TEST_F(AnsiTest, ClearsWindowOnlyAndHomesCursor) {
  for (const char* clear : {"\x1b[2J", "\f"}) {
    SCOPED_TRACE(clear[0] == '\f' ? "FF" : "ESC[2J");
    // The status text is written through a window of its own, then the window goes back to rows 1
    // to 23. Row(24) counts screen rows, not window rows, so it can still read that text.
    Screen().SetWindow(1, 24, 80, 25);
    door::LocalWrite("status");
    Screen().SetWindow(1, 1, 80, 23);
    door::LocalWrite("text on row one");
    At(10, 10);
    Screen().attribute = 0x1F;
    door::LocalWrite(clear);
    EXPECT_EQ(Row(1), "");
    EXPECT_EQ(AttrAt(40, 12), 0x1F) << "cleared in the current attribute";
    EXPECT_EQ(Row(24), "status");
    EXPECT_EQ(Screen().WhereX(), 1);
    EXPECT_EQ(Screen().WhereY(), 1);
  }
}

TEST_F(AnsiTest, ClearToEndOfLineOnlyWithoutNumber) {
  door::LocalWrite("abcdefgh");
  At(4, 1);
  // A number, even 0, makes K do nothing, so the text must survive.
  door::LocalWrite("\x1b[0K");
  EXPECT_EQ(Row(1), "abcdefgh");
  Screen().attribute = 0x40;
  // Erasing includes the cursor's own cell: from column 4 the "d" goes too and "abc" is left. It
  // runs to column 80 in the current attribute and does not move the cursor.
  door::LocalWrite("\x1b[K");
  EXPECT_EQ(Row(1), "abc");
  EXPECT_EQ(AttrAt(80, 1), 0x40);
  EXPECT_EQ(Screen().WhereX(), 4);
}

TEST_F(AnsiTest, SaveAndRestoreOnlyWithoutNumber) {
  At(12, 7);
  door::LocalWrite("\x1b[s");
  At(1, 1);
  // Restore with a number is ignored, so the cursor stays in column 1 instead of jumping to 12.
  door::LocalWrite("\x1b[1u");
  EXPECT_EQ(Screen().WhereX(), 1);
  door::LocalWrite("\x1b[u");
  EXPECT_EQ(Screen().WhereX(), 12);
  EXPECT_EQ(Screen().WhereY(), 7);
  EXPECT_EQ(S().savedCursorRow, 7);
  EXPECT_EQ(S().savedCursorColumn, 12);
  // Moves away from the saved 12,7 first; had "2s" saved, the restore below would land in column
  // 3.
  At(3, 3);
  door::LocalWrite("\x1b[2s");  // "s" with a number is no save
  door::LocalWrite("\x1b[u");
  EXPECT_EQ(Screen().WhereX(), 12);
}

TEST_F(AnsiTest, SequenceSplitAcrossWritesIsOne) {
  door::LocalWrite("\x1b[1;3");
  // Nothing is applied until the final byte arrives, not even the complete "1" before the
  // semicolon. The second write then finishes "1;31": bright (8) plus red (4) is 0x0C.
  EXPECT_EQ(int(Screen().attribute), 7);
  door::LocalWrite("1m");
  EXPECT_EQ(int(Screen().attribute), 0x0C);
  // Split right after ESC, and after the bracket.
  door::LocalWrite("\x1b");
  door::LocalWrite("[");
  door::LocalWrite("5;5H");
  EXPECT_EQ(Screen().WhereX(), 5);
  EXPECT_EQ(Screen().WhereY(), 5);
  // A blank row proves that no byte of the split sequences was drawn while the interpreter waited
  // for the rest.
  EXPECT_EQ(Row(1), "");
}

TEST_F(AnsiTest, GlyphOfEscIsShownInsteadOfActedOn) {
  door::LocalWrite("\x1bx");
  EXPECT_EQ(Screen().CharAt(1, 1), 27);
  EXPECT_EQ(Screen().CharAt(2, 1), 'x');
}

TEST_F(AnsiTest, BellRingsLocally) {
  int before = Screen().bellCount;
  door::LocalWrite("\a");
  EXPECT_EQ(Screen().bellCount, before + 1);
  EXPECT_EQ(Screen().WhereX(), 1);
}

}  // namespace

namespace {

// Malformed input of every kind never moves the cursor out of the window,
// never touches the status rows and never lets the sequence buffer grow past
// its capacity; good text after it is shown normally.
TEST_F(AnsiTest, ArbitraryBytesKeepTheScreenSound) {
  Screen().SetWindow(1, 24, 80, 25);
  door::LocalWrite("status row");
  Screen().SetWindow(1, 1, 80, 23);
  // The NUL is appended separately because the literal would stop at it.
  const std::string alphabet = std::string("\x1b[;0123456789HFABCDJKmsu\b\t\f\r\n\x7f\x07 xZ?") + '\0';
  // A fixed seed gives the same bytes on each run, so a failure can be repeated. The arithmetic
  // wraps modulo 2^32 by design.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 200000; ++i) {
    uint32_t r = next();
    // One time in 16 (top byte below 16 of 256) the byte can have any value; otherwise it comes
    // from the alphabet that steers the interpreter. The lowest 8 bits are shifted out because in
    // such a generator they repeat after short periods.
    uint8_t c = (r >> 24) < 16 ? uint8_t(r >> 8) : uint8_t(alphabet[(r >> 8) % alphabet.size()]);
    door::LocalPutChar(c);
    // Checked after each byte, so the first one that breaks a bound stops the test.
    ASSERT_GE(Screen().WhereX(), 1);
    ASSERT_LE(Screen().WhereX(), 80);
    ASSERT_GE(Screen().WhereY(), 1);
    ASSERT_LE(Screen().WhereY(), 23);
    ASSERT_LE(S().escapeBuffer.size(), 255u);
  }
  EXPECT_EQ(Row(24), "status row");
  EXPECT_EQ(Screen().winBottom, 23);
  // If no sequence is open, the "m" is simply drawn, and the form feed below wipes it. Either way
  // the form feed meets the idle state.
  door::LocalWrite("m");  // ends whatever sequence was open
  door::LocalWrite("\fafter");
  EXPECT_EQ(Row(1), "after");
}

}  // namespace
