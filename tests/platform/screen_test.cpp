// SPDX-License-Identifier: BSD-2-Clause
#include "platform/screen.h"

#include <gtest/gtest.h>

namespace {

using host::LocalScreen;

// The door's layout: text window rows 1-23, status rows below.
LocalScreen DoorScreen() {
  LocalScreen s;
  s.SetWindow(1, 1, 80, 23);
  return s;
}

void WriteAll(LocalScreen& s, const std::string& bytes) {
  for (char c : bytes) s.Write(uint8_t(c));
}

TEST(LocalScreen, WritesAsTheCrtUnit) {
  struct Case {
    std::string bytes;
    int x, y;          // cursor afterwards
    std::string row1;  // start of row 1
    std::string row2;  // start of row 2
    int bells;
  } cases[] = {
      {"AB", 3, 1, "AB ", "   ", 0},
      {"AB\rC", 2, 1, "CB ", "   ", 0},
      {"AB\nC", 4, 2, "AB ", "  C", 0},  // LF keeps the column
      {"AB\r\nC", 2, 2, "AB ", "C  ", 0},
      {"\bA", 2, 1, "A  ", "   ", 0},      // BS in column 1 stays put
      {"AB\b\bC", 2, 1, "CB ", "   ", 0},  // BS moves, never erases
      {"A\aB", 3, 1, "AB ", "   ", 1},     // BEL rings, shows nothing
      {std::string(80, 'x') + "Y", 2, 2, "xxx", "Y  ", 0},
      {std::string(80, 'x'), 1, 2, "xxx", "   ", 0},
  };
  for (const Case& c : cases) {
    LocalScreen s = DoorScreen();
    WriteAll(s, c.bytes);
    EXPECT_EQ(s.cursorX, c.x) << testing::PrintToString(c.bytes);
    EXPECT_EQ(s.cursorY, c.y) << testing::PrintToString(c.bytes);
    EXPECT_EQ(s.RowText(1).substr(0, 3), c.row1) << testing::PrintToString(c.bytes);
    EXPECT_EQ(s.RowText(2).substr(0, 3), c.row2) << testing::PrintToString(c.bytes);
    EXPECT_EQ(s.bellCount, c.bells);
  }
}

TEST(LocalScreen, ScrollsOnlyTheWindow) {
  LocalScreen s;
  s.GotoXY(1, 24);
  WriteAll(s, "STATUS");
  s.SetWindow(1, 1, 80, 23);
  WriteAll(s, "top");
  s.GotoXY(1, 23);
  s.attribute = 0x1E;
  WriteAll(s, "last\n");
  EXPECT_EQ(s.RowText(22).substr(0, 4), "last");
  EXPECT_EQ(s.RowText(23), std::string(80, ' '));
  EXPECT_EQ(s.AttrAt(1, 23), 0x1E);  // the new row takes the current attribute
  EXPECT_EQ(s.RowText(1).substr(0, 3), "   ");
  EXPECT_EQ(s.RowText(24).substr(0, 6), "STATUS");
  EXPECT_EQ(s.WhereY(), 23);

  // The bottom right cell scrolls at once, as on the PC.
  s.GotoXY(80, 23);
  WriteAll(s, "Z");
  EXPECT_EQ(s.CharAt(80, 22), 'Z');
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 23);
  EXPECT_EQ(s.RowText(24).substr(0, 6), "STATUS");
}

TEST(LocalScreen, NarrowWindowWrapsAndScrollsInsideItself) {
  LocalScreen s;
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) s.memory[LocalScreen::Offset(x, y)] = '.';
  s.SetWindow(10, 5, 12, 6);
  EXPECT_EQ(s.cursorX, 10);
  EXPECT_EQ(s.cursorY, 5);
  WriteAll(s, "abcdefg");
  EXPECT_EQ(s.RowText(5).substr(8, 5), ".def.");
  EXPECT_EQ(s.RowText(6).substr(8, 5), ".g  .");
  EXPECT_EQ(s.WhereX(), 2);
  EXPECT_EQ(s.WhereY(), 2);
  EXPECT_EQ(s.RowText(4), std::string(80, '.'));
  EXPECT_EQ(s.RowText(7), std::string(80, '.'));

  s.GotoXY(4, 1);  // outside the window: ignored
  EXPECT_EQ(s.WhereX(), 2);
  s.GotoXY(3, 1);
  EXPECT_EQ(s.cursorX, 12);
  EXPECT_EQ(s.cursorY, 5);
  s.GotoXY(1, 2);
  s.ClearToEndOfLine();
  EXPECT_EQ(s.RowText(6).substr(8, 5), ".   .");
  s.attribute = 0x40;
  s.ClearWindow();
  EXPECT_EQ(s.AttrAt(11, 6), 0x40);
  EXPECT_EQ(s.AttrAt(13, 6), 7);
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 1);
}

TEST(LocalScreen, GlyphsAndWindowRules) {
  LocalScreen s = DoorScreen();
  s.attribute = 0x8C;
  s.PutGlyph(7);
  s.PutGlyph(27);
  EXPECT_EQ(s.CharAt(1, 1), 7);
  EXPECT_EQ(s.CharAt(2, 1), 27);
  EXPECT_EQ(s.AttrAt(2, 1), 0x8C);
  EXPECT_EQ(s.bellCount, 0);

  s.SetWindow(5, 5, 4, 6);  // impossible: ignored
  EXPECT_EQ(s.winLeft, 1);
  EXPECT_EQ(s.winBottom, 23);
  s.SetWindow(1, 24, 80, 26);
  EXPECT_EQ(s.winBottom, 23);

  uint64_t before = s.generation;
  s.Write('q');
  EXPECT_GT(s.generation, before);

  s.cursorX = 200;  // a stray cursor never writes outside the screen
  s.cursorY = -3;
  s.PutGlyph('k');
  EXPECT_EQ(s.CharAt(1, 1), 'k');
}

TEST(LocalScreen, VideoMemoryLayout) {
  LocalScreen s;
  EXPECT_EQ(LocalScreen::Offset(1, 1), 0u);
  EXPECT_EQ(LocalScreen::Offset(80, 25), 3998u);
  EXPECT_EQ(LocalScreen::Offset(10, 5), 4u * 160 + 9 * 2);
  EXPECT_EQ(s.CharAt(40, 12), ' ');
  EXPECT_EQ(s.AttrAt(40, 12), 7);
}

}  // namespace
