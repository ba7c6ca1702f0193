// SPDX-License-Identifier: BSD-2-Clause
// Output to the caller and the local screen. Every text goes to the local
// ANSI interpreter first and then, in a remote session, to the caller through
// the port layer, so both screens see the same bytes in the same order.
#include "runtime/console.h"

#include <array>

#include "platform/host.h"
#include "runtime/input.h"
#include "runtime/port.h"
#include "runtime/session.h"
#include "runtime/status.h"

namespace door {
namespace {

// A session counts as remote by its rate, but nothing may reach a port that
// never opened (a start-up that stopped early, a drop file naming no port).
bool CallerLineOpen() { return Session().baudRate != 0 && Session().portOpen; }

host::LocalScreen& Screen() { return host::TheHost().screen; }

}  // namespace

std::string NumberText(int32_t value) { return std::to_string(value); }

std::string AnsiColorSequence(uint8_t attribute) {
  return std::string(AnsiColorSequenceView(attribute));
}

namespace {
// The last bytes the caller got, colour sequences apart, were the door's
// own clear.
bool g_callerJustCleared = false;

bool IsColorSequence(const std::string& text) {
  return text.size() > 2 && text[0] == '\x1b' && text[1] == '[' && text.back() == 'm';
}
}  // namespace

bool DoorCallerJustCleared() { return g_callerJustCleared; }
void DoorCallerDrawn() { g_callerJustCleared = false; }

void RemoteWrite(const std::string& text) {
  if (!CallerLineOpen() || text.empty()) return;
  if (!IsColorSequence(text)) g_callerJustCleared = false;
  PortSendBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void AppendCallerText(std::string& out, std::string_view text, bool justCleared) {
  const size_t ff = text.find('\f');
  if (ff == std::string_view::npos || !Session().ansiEnabled) {
    out.append(text);
    return;
  }
  out.append(text.substr(0, ff));
  for (size_t i = ff; i < text.size(); ++i) {
    if (text[i] != '\f')
      out.push_back(text[i]);
    else if (i > 0 || !justCleared)
      out.append(kClearAndHome);
  }
}

void DoorWrite(const std::string& text) {
  DoorCheckSignals();
  LocalWrite(text);
  if (Session().baudRate == 0) return;
  if (!Session().ansiEnabled || text.find('\f') == std::string::npos) {
    RemoteWrite(text);
    return;
  }
  std::string caller;
  AppendCallerText(caller, text, DoorCallerJustCleared());
  // A screen's FF right after the door's own clear: the caller already has
  // it. A second FF clears again.
  if (caller.empty()) {
    DoorCallerDrawn();
    return;
  }
  RemoteWrite(caller);
}

void DoorWriteLine(const std::string& text) {
  DoorWrite(text);
  uint8_t remembered = Screen().attribute;
  DoorSetColor(7, 0);
  LocalWrite("\r\n");
  if (Session().baudRate != 0) RemoteWrite("\r\n");
  DoorSetColor(remembered & 15, remembered >> 4);
}

void DoorWriteNumber(int16_t value) { DoorWrite(NumberText(value)); }

void LocalSetColor(int foreground, int background) {
  LocalWrite(AnsiColorSequence(uint8_t(foreground + 16 * background)));
}

void DoorSetColor(int foreground, int background) {
  if (!Session().ansiEnabled) return;
  LocalSetColor(foreground, background);
  if (Session().baudRate != 0)
    RemoteWrite(AnsiColorSequence(uint8_t(foreground + 16 * background)));
}

int DoorGetForeground() { return Screen().attribute & 15; }
int DoorGetBackground() { return Screen().attribute >> 4; }

// ESC[2J homes the cursor on ANSI-BBS terminals (and on the local screen)
// but not on VT-style ones, which would draw the next screen wherever the
// cursor was left; the ESC[H makes both draw the same picture.
const std::string kClearAndHome = "\x1b[2J\x1b[H";

void DoorClearScreen() {
  DoorWrite(Session().ansiEnabled ? kClearAndHome : std::string("\f"));
  g_callerJustCleared = Session().ansiEnabled && CallerLineOpen();
  DoorStatusLine(false);
}

void DoorGotoXY(int column, int row) {
  if (!Session().ansiEnabled) return;
  DoorWrite("\x1b[" + NumberText(row) + ";" + NumberText(column) + "H");
}

void DoorBell() {
  if (Session().baudRate != 0)
    RemoteWrite("\a");
  else
    LocalWrite("\a");
}

}  // namespace door
