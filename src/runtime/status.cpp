// SPDX-License-Identifier: BSD-2-Clause
// The sysop's status area on rows 24 and 25. Drawn straight into the screen
// cells at fixed columns, clipped at column 80, so a long name or title can
// never wrap into the other row or scroll the area.
#include "runtime/status.h"

#include "platform/host.h"
#include "runtime/console.h"
#include "runtime/input.h"
#include "runtime/session.h"

namespace door {
namespace {

constexpr uint8_t kStatusAttribute = 0x70;
constexpr int kFirstRow = 24;
// Cursor shapes as the video BIOS reports them: the usual underline, and the
// "no cursor" value.
constexpr int16_t kShapeVisible = 0x0607;
constexpr int16_t kShapeHidden = 0x2000;

host::LocalScreen& Screen() { return host::TheHost().screen; }

// Text at column x (may lie left of column 1) of status row `row` (1 or 2).
void PutAt(int x, int row, const std::string& text) {
  host::LocalScreen& s = Screen();
  int y = kFirstRow + row - 1;
  for (size_t i = 0; i < text.size(); ++i) {
    int col = x + int(i);
    if (col < 1) continue;
    if (col > host::kScreenCols) break;
    size_t at = host::LocalScreen::Offset(col, y);
    s.memory[at] = uint8_t(text[i]);
    s.memory[at + 1] = kStatusAttribute;
  }
  ++s.generation;
}

// Right-aligned in three characters; wider numbers take the room they need.
std::string Width3(int value) {
  std::string text = NumberText(value);
  if (text.size() < 3) text.insert(0, 3 - text.size(), ' ');
  return text;
}

void ReadCursorShapeOnce() {
  DoorSession& s = Session();
  if (s.savedCursorShape == -1)
    s.savedCursorShape = Screen().cursorVisible ? kShapeVisible : kShapeHidden;
}

void CallerLayout() {
  const DoorSession& s = Session();
  int minutesOn = DoorMinutesOn();
  PutAt(2, 1, s.callerName + " ");
  PutAt(40 - int(s.doorTitle.size() / 2), 1, s.doorTitle);
  PutAt(66, 1, "Time On  : " + Width3(minutesOn));
  PutAt(2, 2, "Security Level: " + NumberText(s.securityLevel));
  PutAt(33, 2, "[HOME] For Help");
  std::string rate = s.baudRate != 0 ? "(" + NumberText(s.baudRate) + ")" : "(LOCAL)";
  PutAt(55 - int(rate.size() / 2), 2, rate);
  PutAt(66, 2, "Time Left :" + Width3(int16_t(s.timeLimit - minutesOn)));
}

void HelpLayout() {
  PutAt(2, 1, "[F6] Take 5 Minutes");
  PutAt(30, 1, "[ALT]+[D] Drop To DOS");
  PutAt(65, 1, "[F9] Quit Door");
  PutAt(2, 2, "[F7] Give 5 Minutes");
  PutAt(30, 2, "[F10] Chat Mode");
}

}  // namespace

void HideCursor() {
  ReadCursorShapeOnce();
  Screen().cursorVisible = false;
  ++Screen().generation;
}

void RestoreCursor() {
  ReadCursorShapeOnce();
  Screen().cursorVisible = (Session().savedCursorShape & kShapeHidden) == 0;
  ++Screen().generation;
}

void DoorStatusLine(bool clearFirst) {
  if (!Session().statusLineEnabled) return;
  HideCursor();
  if (clearFirst) {
    for (int row = 1; row <= 2; ++row) PutAt(1, row, std::string(host::kScreenCols, ' '));
  }
  if (Session().statusHelpShown)
    HelpLayout();
  else
    CallerLayout();
  // The cells are written directly, so the window, cursor and attribute of
  // the caller's output stay as they were.
  RestoreCursor();
}

}  // namespace door
