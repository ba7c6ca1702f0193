// SPDX-License-Identifier: BSD-2-Clause
// The status area on rows 24 and 25, read back from the screen cells.
#include <gtest/gtest.h>

#include "support/door_fixture.h"
#include "runtime/console.h"
#include "runtime/session.h"
#include "runtime/status.h"

namespace {

using testsupport::DoorTest;

// Sets the text window to rows 1 to 23, as DoorStart leaves it, so the tests can call
// DoorStatusLine without a start-up.
class StatusTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Screen().SetWindow(1, 1, 80, 23);
    S().sessionStartHour = 12;  // the fake clock starts at noon
    S().callerName = "John Q Public";
    S().securityLevel = 20;
  }
  // The clock counts milliseconds. Widening before the multiplication keeps large minute counts
  // from overflowing an int.
  void MinutesPass(int minutes) { Fake().clock.Advance(int64_t(minutes) * 60000); }
};

TEST_F(StatusTest, CallerLayoutAtItsColumns) {
  S().baudRate = 2400;
  // The title is centred on column 40: 40 - 22 / 2 = 29, the column checked below.
  S().doorTitle = "Velmora Demo Main Menu";  // 22 characters
  MinutesPass(5);
  door::DoorStatusLine(true);
  EXPECT_EQ(RowText(24),
            " John Q Public              Velmora Demo Main Menu               Time On  :   5 ");
  EXPECT_EQ(TextAt(29, 24, 7), "Velmora");
  EXPECT_EQ(TextAt(66, 24, 14), "Time On  :   5");
  EXPECT_EQ(TextAt(2, 25, 18), "Security Level: 20");
  EXPECT_EQ(TextAt(33, 25, 15), "[HOME] For Help");
  EXPECT_EQ(TextAt(52, 25, 6), "(2400)");
  // The limit of 60 minutes less the 5 that have passed.
  EXPECT_EQ(TextAt(66, 25, 14), "Time Left : 55");
  for (int y = 24; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(AttrAt(x, y), 0x70) << x << "," << y;
}

TEST_F(StatusTest, RateFieldCentredOnColumn55) {
  struct Case { int32_t baud; int column; const char* text; };
  // The start column is 55 less half the length, rounded down: "(LOCAL)" has 7 characters, so 55 -
  // 3 = 52, and "(115200)" has 8, so 55 - 4 = 51.
  const Case cases[] = {{0, 52, "(LOCAL)"}, {2400, 52, "(2400)"}, {300, 53, "(300)"}, {115200, 51, "(115200)"}};
  for (const Case& c : cases) {
    S().baudRate = c.baud;
    door::DoorStatusLine(true);
    EXPECT_EQ(TextAt(c.column, 25, int(std::string(c.text).size())), c.text) << c.baud;
    // A blank just before the field shows that it does not start further left.
    EXPECT_EQ(TextAt(c.column - 1, 25, 1), " ") << c.baud;
  }
}

TEST_F(StatusTest, TimeFiguresWidthThree) {
  struct Case { int16_t limit; int minutesOn; const char* on; const char* left; };
  // Time left is the limit less the minutes on, and may go below zero: 3 - 5 = -2. Four characters
  // from column 77 just reach column 80.
  const Case cases[] = {
      {60, 0, "  0", " 60"},
      {3, 5, "  5", " -2"},   // minus two: a blank, the sign, the digit
      {1000, 0, "  0", "1000"},  // wider numbers take the room they need
      {-100, 0, "  0", "-100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // Back to the session's start, since each case moves the shared clock on.
    Fake().clock.Set(12, 0, 0);
    S().timeLimit = c.limit;
    MinutesPass(c.minutesOn);
    door::DoorStatusLine(true);
    EXPECT_EQ(TextAt(77, 24, 3), c.on);
    EXPECT_EQ(TextAt(77, 25, int(std::string(c.left).size())), c.left);
    EXPECT_EQ(TextAt(66, 25, 11), "Time Left :");
  }
}

TEST_F(StatusTest, HelpLayout) {
  S().statusHelpShown = true;
  door::DoorStatusLine(true);
  EXPECT_EQ(RowText(24),
            " [F6] Take 5 Minutes         [ALT]+[D] Drop To DOS              [F9] Quit Door  ");
  EXPECT_EQ(RowText(25),
            " [F7] Give 5 Minutes         [F10] Chat Mode                                    ");
}

TEST_F(StatusTest, RedrawWithoutClearingLeavesLongerOldText) {
  S().callerName = "Alexander";
  door::DoorStatusLine(true);
  S().callerName = "Al";
  door::DoorStatusLine(false);
  // Without clearing, " Al " overwrites columns 1 to 4 only, so "xander" of the old name stays
  // from column 5.
  EXPECT_EQ(TextAt(1, 24, 11), " Al xander ");
  door::DoorStatusLine(true);
  EXPECT_EQ(TextAt(1, 24, 11), " Al        ");
}

TEST_F(StatusTest, RedrawLeavesCallerOutputStateAlone) {
  door::DoorWrite("some caller text");
  Screen().GotoXY(10, 5);
  // Neither the position nor the colour is a default, so a redraw that failed to put them back
  // would show.
  Screen().attribute = 0x1E;
  door::DoorStatusLine(true);
  EXPECT_EQ(Screen().WhereX(), 10);
  EXPECT_EQ(Screen().WhereY(), 5);
  EXPECT_EQ(int(Screen().attribute), 0x1E);
  EXPECT_EQ(Screen().winTop, 1);
  EXPECT_EQ(Screen().winBottom, 23);
  EXPECT_TRUE(Screen().cursorVisible);
  EXPECT_EQ(Row(1), "some caller text");
  door::DoorWrite("X");
  EXPECT_EQ(Screen().CharAt(10, 5), 'X');
  EXPECT_EQ(AttrAt(10, 5), 0x1E);
}

TEST_F(StatusTest, LongNameOrTitleStaysOnItsRow) {
  S().callerName = std::string(200, 'N');
  S().doorTitle = std::string(120, 'T');
  door::DoorStatusLine(true);
  EXPECT_EQ(TextAt(2, 25, 16), "Security Level: ");
  // The title starts at 40 - 60 = -20 and runs past column 80, so it covers the name on the whole
  // row. "Time On" ends at column 79, which leaves the T in column 80 visible.
  EXPECT_EQ(Screen().CharAt(80, 24), 'T');
  EXPECT_EQ(Screen().CharAt(1, 24), 'T') << "title from column -20, clipped";
  EXPECT_EQ(Screen().winTop, 1);
  EXPECT_EQ(Row(1), "") << "nothing scrolled into the text window";
}

TEST_F(StatusTest, DisabledDrawsNothing) {
  S().statusLineEnabled = false;
  door::DoorStatusLine(true);
  EXPECT_EQ(Row(24), "");
  // The row keeps the colour of an untouched text cell, so not even the bar's background was
  // drawn.
  EXPECT_EQ(AttrAt(1, 24), Screen().AttrAt(1, 1));
}

TEST_F(StatusTest, CursorShapeReadOnceAndRestored) {
  door::HideCursor();
  EXPECT_FALSE(Screen().cursorVisible);
  door::RestoreCursor();
  EXPECT_TRUE(Screen().cursorVisible);
  // -1 stands for a shape not yet read; hiding the cursor has to store the real one for
  // RestoreCursor.
  EXPECT_NE(S().savedCursorShape, -1);

  // Hidden at the first read: restoring keeps it hidden.
  door::ResetSession();
  // The reset makes the next redraw read the shape afresh, and what it finds now is a hidden
  // cursor.
  Screen().cursorVisible = false;
  door::DoorStatusLine(true);
  EXPECT_FALSE(Screen().cursorVisible);
}

}  // namespace
