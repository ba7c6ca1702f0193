// SPDX-License-Identifier: BSD-2-Clause
// LocalWrite takes plain runs and whole sequences in one step; whatever the
// text, the screen and the interpreter's state must come out exactly as
// feeding the bytes one at a time gives.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/door_fixture.h"
#include "runtime/console.h"

namespace {

using testsupport::DoorTest;

class AnsiWholeText : public DoorTest {
 protected:
  struct Picture {
    std::string memory;
    int x, y;
    uint8_t attribute;
    std::string escape;
    int16_t savedRow, savedColumn;
  };

  Picture Run(const std::string& text, bool byteByByte) {
    door::ResetSession();
    Screen() = host::LocalScreen();
    Screen().SetWindow(1, 1, 80, 23);
    if (byteByByte) {
      for (char c : text) door::LocalPutChar(uint8_t(c));
    } else {
      door::LocalWrite(text);
    }
    const host::LocalScreen& s = Screen();
    return {std::string(s.memory.begin(), s.memory.end()), s.cursorX, s.cursorY, s.attribute,
            S().escapeBuffer, S().savedCursorRow, S().savedCursorColumn};
  }

  void ExpectSame(const std::string& text) {
    const Picture a = Run(text, true);
    const Picture b = Run(text, false);
    EXPECT_EQ(a.memory, b.memory);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.attribute, b.attribute);
    EXPECT_EQ(a.escape, b.escape);
    EXPECT_EQ(a.savedRow, b.savedRow);
    EXPECT_EQ(a.savedColumn, b.savedColumn);
  }
};

TEST_F(AnsiWholeText, SameAsByteByByte) {
  const std::string long_params = "\x1b[" + std::string(253, '1') + "m";
  const std::string too_long = "\x1b[1" + std::string(300, ';') + "31mX";
  const std::string cases[] = {
      "plain text that wraps past the right edge of the window " + std::string(100, 'x'),
      "\x1b[1;33;44mcolour\x1b[0m back \x1b[10;20Hmoved\x1b[5Aup\x1b[2J",
      "\x1b[1;;5m\x1b[;5H\x1b[10;H\x1b[7m\x1b[0K\x1b[s\x1b[u\x1b[3C\x1b[2D",
      "cut at the end \x1b[1;3",  // the rest comes with the next write
      "\x1b\x1bx\x1b[K\x1b[H\tTAB\b\x7f\x0c\x00\r\n",
      long_params + "after",
      too_long,
      std::string(30, '\n') + "scrolled",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    ExpectSame(c);
  }
}

TEST_F(AnsiWholeText, SameAsByteByByteOnRandomText) {
  // Bytes drawn mostly from the ones that steer the interpreter.
  const std::string alphabet = "\x1b[;0123456789mHJKABCDsuF\r\n\b\t\x0c\x7f aZ\xdb";
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int len = int(rng() % 400);
    for (int i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(round);
    ExpectSame(text);
  }
}

}  // namespace
