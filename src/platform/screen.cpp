// SPDX-License-Identifier: BSD-2-Clause
// The in-memory PC text screen with the CRT unit's window rules.
#include "platform/screen.h"

#include <cstring>

namespace host {

LocalScreen::LocalScreen() {
  for (size_t i = 0; i < memory.size(); i += 2) {
    memory[i] = ' ';
    memory[i + 1] = 7;
  }
}

void LocalScreen::SetWindow(int left, int top, int right, int bottom) {
  // An impossible window is ignored, as the CRT unit does.
  if (left < 1 || top < 1 || right > kScreenCols || bottom > kScreenRows || left > right ||
      top > bottom)
    return;
  winLeft = left;
  winTop = top;
  winRight = right;
  winBottom = bottom;
  cursorX = winLeft;
  cursorY = winTop;
  ++generation;
}

void LocalScreen::GotoXY(int col, int row) {
  if (col < 1 || row < 1 || col > WindowWidth() || row > WindowHeight()) return;
  cursorX = winLeft + col - 1;
  cursorY = winTop + row - 1;
  ++generation;
}

void LocalScreen::Write(uint8_t c) {
  switch (c) {
    case 7:
      ++bellCount;
      ++generation;
      return;
    case 13:
      cursorX = winLeft;
      ++generation;
      return;
    case 10:
      if (++cursorY > winBottom) {
        cursorY = winBottom;
        ScrollWindowUp();
      }
      ++generation;
      return;
    case 8:
      if (cursorX > winLeft) --cursorX;
      ++generation;
      return;
    default:
      PutGlyph(c);
  }
}

void LocalScreen::PutGlyph(uint8_t c) {
  // A cursor that someone placed outside the window comes back into it
  // first, so no write can land outside the screen.
  if (cursorX < winLeft || cursorX > winRight) cursorX = winLeft;
  if (cursorY < winTop || cursorY > winBottom) cursorY = winTop;
  size_t at = Offset(cursorX, cursorY);
  memory[at] = c;
  memory[at + 1] = attribute;
  if (++cursorX > winRight) {
    cursorX = winLeft;
    if (++cursorY > winBottom) {
      cursorY = winBottom;
      ScrollWindowUp();
    }
  }
  ++generation;
}

void LocalScreen::PutGlyphs(const uint8_t* text, size_t n) {
  while (n > 0) {
    if (cursorX < winLeft || cursorX > winRight) cursorX = winLeft;
    if (cursorY < winTop || cursorY > winBottom) cursorY = winTop;
    // What fits on the cursor's row goes in one pass; the last glyph of a
    // full row wraps (and may scroll) as PutGlyph would.
    const size_t room = size_t(winRight - cursorX + 1);
    const size_t run = n < room ? n : room;
    uint8_t* cell = &memory[Offset(cursorX, cursorY)];
    for (size_t i = 0; i < run; ++i) {
      cell[2 * i] = text[i];
      cell[2 * i + 1] = attribute;
    }
    cursorX += int(run);
    if (cursorX > winRight) {
      cursorX = winLeft;
      if (++cursorY > winBottom) {
        cursorY = winBottom;
        ScrollWindowUp();
      }
    }
    text += run;
    n -= run;
  }
  ++generation;
}

void LocalScreen::ClearWindow() {
  for (int y = winTop; y <= winBottom; ++y)
    for (int x = winLeft; x <= winRight; ++x) {
      memory[Offset(x, y)] = ' ';
      memory[Offset(x, y) + 1] = attribute;
    }
  cursorX = winLeft;
  cursorY = winTop;
  ++generation;
}

void LocalScreen::ClearToEndOfLine() {
  if (cursorY < 1 || cursorY > kScreenRows) return;
  for (int x = cursorX < 1 ? 1 : cursorX; x <= winRight; ++x) {
    memory[Offset(x, cursorY)] = ' ';
    memory[Offset(x, cursorY) + 1] = attribute;
  }
  ++generation;
}

void LocalScreen::ScrollWindowUp() {
  // Rows move as whole runs of cells: a long screen scrolls once per line, so
  // this is the local screen's hottest path.
  const size_t width = size_t(winRight - winLeft + 1) * 2;
  if (winLeft == 1 && winRight == kScreenCols) {
    std::memmove(&memory[Offset(1, winTop)], &memory[Offset(1, winTop + 1)],
                 size_t(winBottom - winTop) * kScreenCols * 2);
  } else {
    for (int y = winTop; y < winBottom; ++y)
      std::memmove(&memory[Offset(winLeft, y)], &memory[Offset(winLeft, y + 1)], width);
  }
  uint8_t* cell = &memory[Offset(winLeft, winBottom)];
  for (size_t i = 0; i < width; i += 2) {
    cell[i] = ' ';
    cell[i + 1] = attribute;
  }
  ++generation;
}

std::string LocalScreen::RowText(int y) const {
  std::string row;
  if (y < 1 || y > kScreenRows) return row;
  row.reserve(kScreenCols);
  for (int x = 1; x <= kScreenCols; ++x) row.push_back(char(CharAt(x, y)));
  return row;
}

}  // namespace host
