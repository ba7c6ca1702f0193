// SPDX-License-Identifier: BSD-2-Clause
// The sysop's chat (F10) and DOS shell (Alt+D). Both save the whole local
// screen first and end by repainting it on both screens, so the session goes
// on where it was.
#include "runtime/sysop.h"

#include <algorithm>
#include <array>

#include "platform/dosfile.h"
#include "platform/host.h"
#include "runtime/console.h"
#include "runtime/detect.h"
#include "runtime/input.h"
#include "runtime/port.h"
#include "runtime/session.h"
#include "runtime/status.h"

namespace door {
namespace {

constexpr uint8_t kBs = 8;
constexpr uint8_t kDel = 127;
constexpr uint8_t kFf = 12;
constexpr uint8_t kCr = 13;
constexpr uint8_t kEsc = 27;
constexpr char kDivider = char(0xCD);

using ScreenImage = std::array<uint8_t, host::kScreenBytes>;

std::string Byte(uint8_t b) { return std::string(1, char(b)); }

bool Remote() { return Session().baudRate != 0; }

bool LocalKeyWaiting() { return DoorLocalKeyWaiting(); }

int32_t NowSeconds() { return host::TheHost().clock->Now().SecondsSinceMidnight(); }

// Blocks until either side may have input or `maxMs` passed.
void WaitForInput(int maxMs) {
  host::TheHost().waiter->Wait(std::max(maxMs, 1));
  DoorCheckSignals();
}

// A pause the sysop can read: what was written is shown before it sleeps.
void Pause(int ms) {
  host::Host& h = host::TheHost();
  if (h.renderer != nullptr) h.renderer->Flush(h.screen);
  h.clock->SleepMs(ms);
  DoorCheckSignals();
}

// What the common start remembers and the common end puts back.
struct SavedView {
  int column, row;
  int foreground, background;
};

SavedView CommonStart(ScreenImage& save) {
  const host::LocalScreen& screen = host::TheHost().screen;
  SavedView view{screen.WhereX(), screen.WhereY(), DoorGetForeground(), DoorGetBackground()};
  ScreenSaveRect(1, 1, 80, 25, save.data());
  return view;
}

// Rebuilds rows 1-23 of the saved picture on both screens. Row 23 stops at
// column 78 so that the last write cannot scroll the window.
void Repaint(const ScreenImage& save) {
  const bool ansi = Session().ansiEnabled;
  uint8_t lastAttribute = 0;
  for (int y = 1; y <= 23; ++y) {
    const int lastColumn = y == 23 ? 78 : 80;
    for (int x = 1; x <= lastColumn; ++x) {
      const size_t at = host::LocalScreen::Offset(x, y);
      const uint8_t attribute = save[at + 1];
      if (ansi && attribute != lastAttribute) {
        DoorWrite(AnsiColorSequence(attribute));
        lastAttribute = attribute;
      }
      DoorWrite(Byte(save[at]));
    }
  }
}

void CommonEnd(const SavedView& view, const ScreenImage& save) {
  DoorSetColor(view.foreground, view.background);
  DoorClearScreen();
  Repaint(save);
  DoorSetColor(view.foreground, view.background);
  DoorWrite(" \b");
  DoorGotoXY(view.column, view.row);
}

// ---- Split-screen chat ----

struct Pane {
  int top;    // first row
  int color;  // 15 sysop, 11 caller
  int row;
  int column;  // column counter, from 1
};

constexpr int kPaneRows = 10;

void PaneNewLine(Pane& pane) {
  ++pane.row;
  pane.column = 1;
  if (pane.row == pane.top + kPaneRows) {
    ChatScrollPane(pane.color);
    pane.row = pane.top + 4;
  }
  DoorGotoXY(1, pane.row);
}

void PaneKey(Pane& pane, uint8_t key) {
  if (key == kCr || (key == ' ' && pane.column == 79)) {
    PaneNewLine(pane);
  } else if (key == kBs) {
    if (pane.column > 1) {
      DoorWrite("\b \b");
      --pane.column;
    }
  } else if (pane.column < 80) {
    DoorWrite(Byte(key));
    ++pane.column;
  } else {
    DoorSession& s = Session();
    ScreenSaveRect(1, pane.row, 80, pane.row, s.chatRowSave.data());
    std::string row;
    for (int x = 0; x < 79; ++x) row += char(s.chatRowSave[size_t(x) * 2]);
    const std::string carry = ChatWrapWord(row, key);
    PaneNewLine(pane);
    DoorWrite(carry);
    pane.column = int(carry.size()) + 1;
  }
}

void MakeCurrent(Pane& pane, Pane*& current) {
  if (current == &pane) return;
  DoorSetColor(pane.color, 0);
  DoorGotoXY(pane.column, pane.row);
  current = &pane;
}

// Telnet clients send DEL for Backspace: in the chat it erases like BS
// rather than being drawn as a glyph the caller's terminal does not show.
uint8_t CallerByte(int16_t key) { return key == kDel ? kBs : uint8_t(key); }

// The caller's control bytes other than BS and CR are not echoed: sent back
// raw, an ESC c would reset his terminal and ESC ( 0 turn the rest of the
// call into line-drawing characters.
bool CallerEchoes(uint8_t key) { return key >= 0x20 || key == kBs || key == kCr; }

void SplitScreenChat() {
  // The panes are drawn with ANSI on; a bare FF is only a line feed to a
  // VT-style terminal.
  DoorWrite(kClearAndHome);
  DoorGotoXY(1, 11);
  DoorSetColor(14, 0);
  DoorWrite(std::string(80, kDivider));
  DoorGotoXY(33, 11);
  DoorWrite("[");
  DoorSetColor(10, 0);
  DoorWrite(" Chat Mode ");
  DoorSetColor(14, 0);
  DoorWrite("]");
  DoorGotoXY(1, 1);
  DoorSetColor(15, 0);

  Pane sysop{1, 15, 1, 1};
  Pane caller{12, 11, 12, 1};
  Pane* current = nullptr;
  const bool remote = Remote();
  for (;;) {
    // Without this a caller who hangs up while nobody types would leave the
    // chat waiting for the sysop.
    if (remote && !PortCarrier()) DoorEndCarrierLost();
    if (LocalKeyWaiting()) {
      // The key is read here rather than through DoorGetKey: after a
      // function key DoorGetKey waits again and would hand the caller's next
      // byte (an ESC too) to the sysop's side.
      DoorStatusLine(false);
      const uint8_t key = DoorLocalKey();
      if (key == 0 || key == kFf) continue;
      MakeCurrent(sysop, current);
      if (key == kEsc) return;
      PaneKey(sysop, key);
    } else if (remote && PortCharReady()) {
      DoorStatusLine(false);
      const int16_t read = DoorCallerKey();
      if (read < 0) continue;  // a cursor or function key of the caller's terminal
      const uint8_t key = CallerByte(read);
      if (!CallerEchoes(key)) continue;
      MakeCurrent(caller, current);
      PaneKey(caller, key);
    } else if (remote && !PortCarrier()) {
      // On a socket the hang-up shows only once a read finds the end; the
      // wait would then sleep its whole length on a line that is gone.
      DoorEndCarrierLost();
    } else {
      WaitForInput(60000);
    }
  }
}

// ---- Plain-text chat ----

// Milliseconds until more than 60 seconds have passed since `mark`.
int MsToStatusRedraw(int32_t mark) {
  const host::TimeOfDay now = host::TheHost().clock->Now();
  const int32_t elapsed = ElapsedSeconds(mark, now.SecondsSinceMidnight());
  return (61 - elapsed) * 1000 - now.hundredths * 10;
}

// What the plain chat does with a typed byte, whichever side typed it.
void PlainChatByte(uint8_t key) {
  if (key == kCr) {
    DoorWriteLine("");
    DoorWriteLine("");
  } else if (key == ' ') {
    DoorWrite(Byte(key));
  } else if (key == kBs) {
    DoorWrite("\b \b");
  } else {
    ChatPutChar(key);
  }
}

void PlainChat(int32_t mark) {
  DoorSetColor(13, 0);
  DoorWriteLine("");
  DoorWriteLine("Chat mode entered..........");
  DoorWriteLine("");

  const bool remote = Remote();
  for (;;) {
    if (remote && !PortCarrier()) DoorEndCarrierLost();
    const int32_t now = NowSeconds();
    if (ElapsedSeconds(mark, now) > 60) {
      DoorStatusLine(false);
      mark = now;
    }
    if (LocalKeyWaiting()) {
      DoorSetColor(15, 0);
      const uint8_t key = DoorLocalKey();
      if (key == 0) continue;
      if (key == kEsc) break;
      PlainChatByte(key);
    } else if (remote && PortCharReady()) {
      const int16_t key = DoorCallerKey();
      if (key < 0 || !CallerEchoes(CallerByte(key))) continue;
      DoorSetColor(11, 0);
      PlainChatByte(CallerByte(key));
    } else if (remote && !PortCarrier()) {
      DoorEndCarrierLost();
    } else {
      WaitForInput(MsToStatusRedraw(mark));
    }
  }

  DoorSetColor(13, 0);
  DoorWriteLine("");
  DoorWriteLine("Chat mode ended..........");
  Pause(1000);
}

}  // namespace

void DoorChat() {
  DoorSession& s = Session();
  s.inChat = true;
  const bool ansiEnabled = s.ansiEnabled;
  const int32_t mark = NowSeconds();
  const SavedView view = CommonStart(s.chatScreenSave);
  if (s.ansiEnabled || DoorDetectAnsi()) {
    // The panes are laid out with cursor moves and colours, which are only
    // produced while ANSI is on; a caller whose terminal answered the probe
    // gets them for the chat, and the picture from before comes back as the
    // session had it.
    s.ansiEnabled = true;
    SplitScreenChat();
  } else {
    PlainChat(mark);
  }
  s.inChat = false;
  s.ansiEnabled = ansiEnabled;
  CommonEnd(view, s.chatScreenSave);
}

std::string ChatWrapWord(std::string& row, uint8_t key) {
  if (key == ' ') return {};
  const size_t space = row.find_last_of(' ');
  if (space == std::string::npos) {
    DoorWriteLine("");
    return Byte(key);
  }
  // The space and the word after it are erased; the word moves down whole.
  const size_t p = space + 1;  // column of the space
  std::string erase;
  for (size_t i = 0; i < 80 - p; ++i) erase += "\b \b";
  DoorWrite(erase);
  std::string carry = row.substr(space + 1) + Byte(key);
  row.resize(space);
  return carry;
}

void ChatScrollPane(int paneColor) {
  DoorSession& s = Session();
  const int top = paneColor == 11 ? 12 : 1;
  ScreenSaveRect(1, top + 6, 80, top + 9, s.chatRowSave.data());
  DoorGotoXY(1, top);
  for (int i = 0; i < kPaneRows; ++i) DoorWriteLine("\x1b[K");
  DoorGotoXY(1, top);
  DoorSetColor(paneColor, 0);
  for (size_t cell = 0; cell < 4 * 80; ++cell) DoorWrite(Byte(s.chatRowSave[cell * 2]));
}

void ChatPutChar(uint8_t k) {
  const host::LocalScreen& screen = host::TheHost().screen;
  if (screen.WhereX() != 80) {
    DoorWrite(Byte(k));
    return;
  }
  DoorSession& s = Session();
  ScreenSaveRect(1, screen.cursorY, 79, screen.cursorY, s.chatRowSave.data());
  int p = 0;
  for (int x = 79; x >= 2 && p == 0; --x)
    if (s.chatRowSave[size_t(x - 1) * 2] == ' ') p = x;
  if (p == 0) {
    DoorWrite(Byte(k));
    return;
  }
  const int n = 79 - p;
  std::string erase, word;
  for (int i = 0; i < n; ++i) {
    erase += "\b \b";
    word += char(s.chatRowSave[size_t(p + i) * 2]);
  }
  DoorWrite(erase);
  DoorWriteLine(" ");
  DoorWrite(word);
  DoorWrite(Byte(k));
}

void DoorShell() {
  DoorSession& s = Session();
  const SavedView view = CommonStart(s.shellScreenSave);
  DoorSetColor(14, 0);
  DoorWriteLine("");
  DoorWriteLine("Your sysop has dropped to DOS.....");

  const std::string directory = dos::CurrentDirectory();

  host::LocalScreen& screen = host::TheHost().screen;
  screen.attribute = 7;
  // The shell has the whole terminal: the status rows go too, so that it
  // starts right below the hint and nothing old scrolls up with it.
  screen.SetWindow(1, 24, host::kScreenCols, host::kScreenRows);
  screen.ClearWindow();
  screen.SetWindow(1, 1, host::kScreenCols, 23);
  screen.ClearWindow();
  LocalWrite("Type EXIT to return to the door.....\r\n");

  // The caller's message goes out now, not at the next wait after the shell.
  PortFlush();
  // A shell that cannot be started is not reported: the door goes on.
  host::RunShell();

  // The shell is a child process and cannot move our directory; it can
  // remove or rename it, and then the door's files are gone with it.
  if (!directory.empty() && !dos::ChangeDirectory(directory))
    DoorFatalIo(dos::kPathNotFound, "cannot change back to " + directory + " after the shell");

  ScreenRestoreRect(1, 1, 80, 25, s.shellScreenSave.data());
  screen.GotoXY(view.column, view.row);
  CommonEnd(view, s.shellScreenSave);
}

}  // namespace door
