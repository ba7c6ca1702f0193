// SPDX-License-Identifier: BSD-2-Clause
// The local ANSI interpreter: makes the sysop's screen show what the
// caller's terminal shows for the colour, cursor and clear sequences the door
// and its screen files send. Its whole state is the session's escapeBuffer,
// so a sequence split over several writes is still read as one.
#include "platform/host.h"
#include "runtime/console.h"
#include "runtime/linewriter.h"
#include "runtime/session.h"

namespace door {
namespace {

constexpr uint8_t kEsc = 27;
constexpr size_t kEscapeCapacity = 255;

enum class State { kIdle, kEscape, kBracket, kParameters };

State StateOf(const std::string& buffer) {
  if (buffer.empty()) return State::kIdle;
  if (buffer.size() == 1) return State::kEscape;
  if (buffer.size() == 2) return State::kBracket;
  return State::kParameters;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

host::LocalScreen& Screen() { return host::TheHost().screen; }

// Targets are bytes, as the PC's cursor call takes them; a target outside the
// window leaves the cursor where it is rather than clamping it to the edge.
void MoveTo(int column, int row) {
  host::LocalScreen& s = Screen();
  int x = uint8_t(column), y = uint8_t(row);
  if (x < 1 || x > s.WindowWidth() || y < 1 || y > s.WindowHeight()) return;
  s.GotoXY(x, y);
}

void MoveBy(int dx, int dy) { MoveTo(Screen().WhereX() + dx, Screen().WhereY() + dy); }

// Reads a number from the front of `p`: digits accumulate in 16 bits and
// wrap; no digits read as 0.
uint16_t TakeNumber(const std::string& p, size_t& pos) {
  uint16_t value = 0;
  while (pos < p.size() && IsDigit(uint8_t(p[pos]))) {
    value = uint16_t(value * 10 + (p[pos] - '0'));
    ++pos;
  }
  return value;
}

// The final byte of a sequence with parameters; `p` holds, from `pos` on,
// the parameters followed by the final byte.
void RunSequence(const std::string& p, size_t pos) {
  char final = p.back();
  switch (final) {
    case 'H':
    case 'F': {
      uint16_t row = TakeNumber(p, pos);
      if (p[pos] != ';') {
        MoveTo(1, row);
      } else {
        ++pos;
        if (IsDigit(uint8_t(p[pos]))) MoveTo(TakeNumber(p, pos), row);
      }
      break;
    }
    case 'A':
      MoveBy(0, -TakeNumber(p, pos));
      break;
    case 'B':
      MoveBy(0, TakeNumber(p, pos));
      break;
    case 'C':
      MoveBy(TakeNumber(p, pos), 0);
      break;
    case 'D':
      MoveBy(-TakeNumber(p, pos), 0);
      break;
    case 'J':
      if (TakeNumber(p, pos) == 2) Screen().ClearWindow();
      break;
    case 'm': {
      uint8_t& a = Screen().attribute;
      for (;;) {
        a = SgrAttribute(a, TakeNumber(p, pos));
        if (p[pos] != ';') break;
        ++pos;
      }
      break;
    }
    default:
      break;
  }
}

void Idle(uint8_t c) {
  host::LocalScreen& s = Screen();
  switch (c) {
    case kEsc:
      Session().escapeBuffer = std::string(1, char(kEsc));
      break;
    case 0:
      break;
    case 8:
    case 127:
      if (s.WhereX() > 1) {
        s.Write(8);
        s.Write(' ');
        s.Write(8);
      }
      break;
    case 9:
      do s.Write(' ');
      while (s.WhereX() % 8 != 1);
      break;
    case 12:
      s.ClearWindow();
      break;
    default:
      s.Write(c);
      break;
  }
}

void Bracket(uint8_t c) {
  DoorSession& session = Session();
  host::LocalScreen& s = Screen();
  if (IsDigit(c)) {
    session.escapeBuffer += char(c);
    return;
  }
  session.escapeBuffer.clear();
  switch (c) {
    case 's':
      session.savedCursorRow = int16_t(s.WhereY());
      session.savedCursorColumn = int16_t(s.WhereX());
      break;
    case 'u':
      MoveTo(session.savedCursorColumn, session.savedCursorRow);
      break;
    case 'K':
      s.ClearToEndOfLine();
      break;
    case 'H':
    case 'F':
      MoveTo(1, 1);
      break;
    case 'A':
      MoveBy(0, -1);
      break;
    case 'B':
      MoveBy(0, 1);
      break;
    case 'C':
      MoveBy(1, 0);
      break;
    case 'D':
      MoveBy(-1, 0);
      break;
    default:
      break;  // ";", "J", "m" and the rest: dropped unseen
  }
}

void Parameters(uint8_t c) {
  std::string& buffer = Session().escapeBuffer;
  if (IsDigit(c) || c == ';') {
    if (buffer.size() < kEscapeCapacity) buffer += char(c);
    return;
  }
  // Read in place behind the leading ESC "[": sequences are frequent in ANSI
  // screens, and the buffer's own storage is reused from one to the next.
  buffer += char(c);
  RunSequence(buffer, 2);
  buffer.clear();
}

}  // namespace

void LocalPutChar(uint8_t c) {
  DoorSession& session = Session();
  switch (StateOf(session.escapeBuffer)) {
    case State::kIdle:
      Idle(c);
      break;
    case State::kEscape:
      if (c == '[') {
        session.escapeBuffer += '[';
      } else if (c == kEsc) {
        Screen().PutGlyph(kEsc);
      } else {
        session.escapeBuffer.clear();
        Screen().PutGlyph(kEsc);
        Screen().PutGlyph(c);
      }
      break;
    case State::kBracket:
      Bracket(c);
      break;
    case State::kParameters:
      Parameters(c);
      break;
  }
}

void LocalWrite(std::string_view text) {
  // A screen's writer may have left the local screen behind the caller's.
  SettleLocalScreen();
  // Plain text outside a sequence is most of every screen: it goes straight
  // to the window without the state dispatch.
  const std::string& escape = Session().escapeBuffer;
  host::LocalScreen& screen = Screen();
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  // Holds one whole parameter sequence found inside `text`, so that it is
  // run without going through escapeBuffer byte by byte.
  static std::string sequence;
  size_t i = 0;
  while (i < n) {
    if (escape.empty()) {
      size_t j = i;
      while (j < n && p[j] >= 0x20 && p[j] != 0x7F) ++j;
      if (j > i) {
        screen.PutGlyphs(p + i, j - i);
        i = j;
        continue;
      }
      if (p[i] == kEsc && i + 2 < n && p[i + 1] == '[' && IsDigit(p[i + 2])) {
        size_t k = i + 2;
        while (k < n && (IsDigit(p[k]) || p[k] == ';')) ++k;
        // Whole, and short enough that the buffer would have lost nothing.
        if (k < n && k - i <= kEscapeCapacity) {
          sequence.assign(reinterpret_cast<const char*>(p + i + 2), k - i - 1);
          RunSequence(sequence, 0);
          i = k + 1;
          continue;
        }
      }
    }
    LocalPutChar(p[i++]);
  }
}

}  // namespace door
