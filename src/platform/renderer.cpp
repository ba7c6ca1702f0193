// SPDX-License-Identifier: BSD-2-Clause
// The terminal renderer: the local screen mirrored onto the sysop's terminal.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host.h"
#include "platform/screen.h"

namespace host {
namespace {

// The PC's glyphs for every byte, control bytes included (NUL shows blank).
// clang-format off
constexpr const char* kCp437[256] = {
    " ", "\xe2\x98\xba", "\xe2\x98\xbb", "\xe2\x99\xa5", "\xe2\x99\xa6", "\xe2\x99\xa3", "\xe2\x99\xa0", "\xe2\x80\xa2",
    "\xe2\x97\x98", "\xe2\x97\x8b", "\xe2\x97\x99", "\xe2\x99\x82", "\xe2\x99\x80", "\xe2\x99\xaa", "\xe2\x99\xab", "\xe2\x98\xbc",
    "\xe2\x96\xba", "\xe2\x97\x84", "\xe2\x86\x95", "\xe2\x80\xbc", "\xc2\xb6", "\xc2\xa7", "\xe2\x96\xac", "\xe2\x86\xa8",
    "\xe2\x86\x91", "\xe2\x86\x93", "\xe2\x86\x92", "\xe2\x86\x90", "\xe2\x88\x9f", "\xe2\x86\x94", "\xe2\x96\xb2", "\xe2\x96\xbc",
    " ", "!", "\"", "#", "$", "%", "&", "'",
    "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7",
    "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G",
    "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g",
    "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w",
    "x", "y", "z", "{", "|", "}", "~", "\xe2\x8c\x82",
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",
};
// clang-format on

// PC colour number -> ANSI colour number.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Full SGR state for a PC attribute. Bright foregrounds use the bright
// colour range rather than bold, so they look as on the PC in every
// terminal; the blink bit is shown as blinking text, as the PC does in its
// default mode (not as a bright background).
void AppendSgr(std::string& out, uint8_t attr) {
  out += "\x1b[0;";
  if (attr & 0x80) out += "5;";
  out += (attr & 0x08) ? "9" : "3";
  out += char('0' + kAnsiColour[attr & 7]);
  out += ";4";
  out += char('0' + kAnsiColour[(attr >> 4) & 7]);
  out += 'm';
}

void AppendMove(std::string& out, int x, int y) {
  out += "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H";
}

void WriteAllFd(int fd, const std::string& s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd pfd {
        fd, POLLOUT, 0
      };
      ::poll(&pfd, 1, -1);
      continue;
    }
    return;  // the sysop's terminal is gone: nothing more to show
  }
}

constexpr int kShortGap = 4;

// Black on yellow, so it is not taken for part of the caller's picture.
constexpr const char* kWarningColour = "\x1b[0;30;43m";

bool SameAttr(const LocalScreen& screen, int from, int to, int y, int attr) {
  for (int x = from; x < to; ++x)
    if (screen.AttrAt(x, y) != attr) return false;
  return true;
}

}  // namespace

const char* Cp437ToUtf8(uint8_t c) { return kCp437[c]; }

TerminalRenderer::TerminalRenderer(int fd) : fd_(fd) {}

void TerminalRenderer::Emit(const std::string& bytes) { WriteAllFd(fd_, bytes); }

bool TerminalRenderer::QuerySize(int* rows, int* cols) { return TerminalSize(fd_, rows, cols); }

void TerminalRenderer::Overlay(const LocalScreen& screen, int row, const std::string& text,
                               uint8_t attr) {
  if (first_ || row < 1 || row > shownRows_) return;
  std::string out = "\x1b[?25l";
  AppendMove(out, 1, row);
  AppendSgr(out, attr);
  for (int x = 1; x <= shownCols_; ++x) {
    const uint8_t ch = x <= int(text.size()) ? uint8_t(text[size_t(x - 1)]) : ' ';
    out += kCp437[ch];
    // What the terminal now shows, so the next change draws the picture back.
    const size_t o = LocalScreen::Offset(x, row);
    shown_[o] = ch;
    shown_[o + 1] = attr;
  }
  AppendMove(out, screen.cursorX < 1 ? 1 : screen.cursorX, screen.cursorY < 1 ? 1 : screen.cursorY);
  AppendSgr(out, screen.attribute);
  out += screen.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
  cursorShown_ = screen.cursorVisible;
  finished_ = false;
  Emit(out);
}

void TerminalRenderer::MeasureTerminal() {
  termRows_ = kScreenRows;
  termCols_ = kScreenCols;
  // Not a terminal, or one that does not know its size: taken as 80 x 25.
  int rows = 0, cols = 0;
  if (QuerySize(&rows, &cols)) {
    termRows_ = rows;
    termCols_ = cols;
  }
  const bool small = termRows_ < kScreenRows || termCols_ < kScreenCols;
  // The warning takes the row below the picture, or the terminal's last row
  // when there is none (in 80 x 24 the status line's place, which the
  // terminal could not show anyway).
  warningRow_ = !small ? 0 : termRows_ > kScreenRows ? kScreenRows + 1 : termRows_;
  shownRows_ = termRows_ < kScreenRows ? termRows_ : kScreenRows;
  if (warningRow_ != 0 && shownRows_ >= warningRow_) shownRows_ = warningRow_ - 1;
  shownCols_ = termCols_ < kScreenCols ? termCols_ : kScreenCols;
}

std::string TerminalRenderer::Warning() const {
  std::string text = "Terminal " + std::to_string(termCols_) + "x" + std::to_string(termRows_) +
                     " is smaller than the console's 80x25: enlarge it to see it all.";
  if (int(text.size()) > termCols_) text.resize(size_t(termCols_));
  std::string out;
  AppendMove(out, 1, warningRow_);
  out += kWarningColour;
  out += text;
  return out;
}

void TerminalRenderer::Flush(const LocalScreen& screen) {
  // The sysop's terminal changed its size: its picture is not to be trusted,
  // so the whole console is drawn again, fitted to the new size.
  if (followWindowChanges_ && WindowChangeCount() != windowChangesSeen_) {
    windowChangesSeen_ = WindowChangeCount();
    first_ = true;
  }
  if (!first_ && screen.generation == generation_ && screen.bellCount == bellsSeen_ &&
      screen.cursorVisible == cursorShown_)
    return;
  std::string out;
  if (first_) {
    cursorShown_ = !screen.cursorVisible;
    MeasureTerminal();
    // A terminal larger than 80 x 25 would keep old text beside and below
    // the picture.
    out += "\x1b[0m\x1b[H\x1b[2J";
    // Cells beyond a smaller terminal's edges are not drawn: the terminal
    // would pile them onto its last row and column.
    if (warningRow_ != 0) out += Warning();
  }
  bool hidden = false;
  int atX = -1, atY = -1, attr = -1;
  for (int y = 1; y <= shownRows_; ++y)
    for (int x = 1; x <= shownCols_; ++x) {
      size_t o = LocalScreen::Offset(x, y);
      uint8_t ch = screen.memory[o], a = screen.memory[o + 1];
      if (!first_ && shown_[o] == ch && shown_[o + 1] == a) continue;
      if (!hidden) {
        out += "\x1b[?25l";  // no cursor flicker while cells change
        hidden = true;
      }
      if (y == atY && x > atX && x - atX <= kShortGap && SameAttr(screen, atX, x, y, attr)) {
        // Rewriting a few unchanged cells is shorter than a cursor move.
        for (int gx = atX; gx < x; ++gx) out += kCp437[screen.CharAt(gx, y)];
      } else if (x != atX || y != atY) {
        AppendMove(out, x, y);
      }
      if (a != attr) {
        AppendSgr(out, a);
        attr = a;
      }
      out += kCp437[ch];
      shown_[o] = ch;
      shown_[o + 1] = a;
      atX = x + 1;
      atY = y;
      if (atX > shownCols_) atX = -1;  // the terminal's wrap state is not to be trusted
    }
  if (hidden || first_ || screen.generation != generation_) {
    const int right = shownCols_ < 1 ? 1 : shownCols_, bottom = shownRows_ < 1 ? 1 : shownRows_;
    int cx = screen.cursorX < 1 ? 1 : screen.cursorX > right ? right : screen.cursorX;
    int cy = screen.cursorY < 1 ? 1 : screen.cursorY > bottom ? bottom : screen.cursorY;
    AppendMove(out, cx, cy);
    // The terminal's cursor takes the colour of the current attribute.
    if (attr != screen.attribute) AppendSgr(out, screen.attribute);
  }
  if (hidden || screen.cursorVisible != cursorShown_) {
    out += screen.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
    cursorShown_ = screen.cursorVisible;
  }
  int bells = screen.bellCount - bellsSeen_;
  // A burst of bells in one frame is one noise, not a siren.
  for (int i = 0; i < bells && i < 3; ++i) out += '\a';
  bellsSeen_ = screen.bellCount;
  generation_ = screen.generation;
  first_ = false;
  if (!out.empty()) {
    finished_ = false;
    Emit(out);
  }
}

void TerminalRenderer::Finish(const LocalScreen& screen) {
  // Already left below the same picture: a second end adds nothing.
  if (finished_ && !first_ && screen.generation == generation_ && screen.bellCount == bellsSeen_)
    return;
  Flush(screen);
  // Below the last row that shows anything, so the picture (a start-up
  // error included) stays readable above the shell's prompt.
  int last = 0;
  for (int y = 1; y <= shownRows_; ++y)
    for (int x = 1; x <= shownCols_; ++x)
      if (screen.CharAt(x, y) != ' ' || (screen.AttrAt(x, y) & 0x70) != 0) last = y;
  std::string out = "\x1b[0m";
  // The size warning is the door's, not part of the picture it leaves.
  if (warningRow_ != 0) {
    AppendMove(out, 1, warningRow_);
    out += "\x1b[2K";
  }
  if (last == 0) {
    AppendMove(out, 1, 1);
  } else {
    AppendMove(out, 1, last);
    out += "\r\n";
  }
  out += "\x1b[?25h";
  cursorShown_ = true;
  Emit(out);
  finished_ = true;
}

}  // namespace host
