// SPDX-License-Identifier: BSD-2-Clause
// Many lines to both sides at once, with the bytes and the local screen of
// DoorWrite, DoorSetColor and DoorWriteLine called one after another.
#include "runtime/linewriter.h"

#include <array>
#include <cstring>
#include <exception>

#include "platform/host.h"
#include "runtime/console.h"
#include "runtime/input.h"
#include "runtime/port.h"
#include "runtime/session.h"

namespace door {
namespace {

constexpr uint8_t kEsc = 27;
// The local interpreter runs a whole sequence at once only up to this
// length (its buffer's); longer ones take the slow path.
constexpr size_t kEscapeCapacity = 255;
// Gathered bytes are handed over at this size: a large screen costs a few
// system calls, and memory stays small whatever the screen's size.
constexpr size_t kFlushAt = 64 * 1024;

host::LocalScreen& Screen() { return host::TheHost().screen; }

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Length of the run of glyphs (bytes from 20h on, DEL excepted) at the
// start of `p`, eight bytes at a time while none of them is special.
size_t GlyphRun(const uint8_t* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t below = (w - kOnes * 0x20) & ~w & kHighs;
    const uint64_t x = w ^ (kOnes * 0x7F);
    const uint64_t del = (x - kOnes) & ~x & kHighs;
    if ((below | del) != 0) break;
    i += 8;
  }
  while (i < n && p[i] >= 0x20 && p[i] != 0x7F) ++i;
  return i;
}

// When `text` holds only glyphs and whole colour sequences: true, with the
// number of glyphs and the attribute after it.
bool PlainGlyphsAndColors(std::string_view text, size_t& glyphs, uint8_t& attribute) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  glyphs = 0;
  size_t i = 0;
  while (i < n) {
    const size_t run = GlyphRun(p + i, n - i);
    glyphs += run;
    i += run;
    if (i == n) return true;
    if (p[i] != kEsc || i + 2 >= n || p[i + 1] != '[' || !IsDigit(p[i + 2])) return false;
    // The parameters are applied as they are read, as the interpreter's
    // "m" does; the result counts only when the sequence is whole.
    uint8_t a = attribute;
    uint16_t value = 0;
    size_t k = i + 2;
    for (; k < n; ++k) {
      if (IsDigit(p[k])) {
        value = uint16_t(value * 10 + (p[k] - '0'));
      } else if (p[k] == ';') {
        a = SgrAttribute(a, value);
        value = 0;
      } else {
        break;
      }
    }
    if (k >= n || p[k] != 'm' || k - i > kEscapeCapacity) return false;
    attribute = SgrAttribute(a, value);
    i = k + 1;
  }
  return true;
}

}  // namespace

LineWriter::~LineWriter() {
  // An end of the program unwinding through here sends nothing more.
  if (std::uncaught_exceptions() == 0) Flush();
}

uint8_t LineWriter::Attribute() const { return inRun_ ? now_.attribute : Screen().attribute; }

bool LineWriter::StartRun() {
  if (inRun_) return true;
  host::LocalScreen& s = Screen();
  // Only from a plain state: no sequence half read, the cursor inside the
  // window (where the next glyph would land).
  if (!Session().escapeBuffer.empty() || s.cursorX < s.winLeft || s.cursorX > s.winRight ||
      s.cursorY < s.winTop || s.cursorY > s.winBottom)
    return false;
  width_ = s.WindowWidth();
  height_ = s.WindowHeight();
  runStart_ = Mark{out_.size(), s.WhereX(), s.WhereY(), s.attribute, 0};
  now_ = runStart_;
  lineEnds_.clear();
  inRun_ = true;
  return true;
}

// The cursor after `count` glyphs: a full row wraps at once, as the
// screen's own writes do.
void LineWriter::Glyphs(size_t count) {
  const uint64_t total = uint64_t(now_.x - 1) + count;
  now_.x = int(total % uint64_t(width_)) + 1;
  const uint64_t rows = total / uint64_t(width_);
  const uint64_t room = uint64_t(height_ - now_.y);
  if (rows > room) {
    now_.scrolls += rows - room;
    now_.y = height_;
  } else {
    now_.y += int(rows);
  }
}

void LineWriter::Rows(int count) {
  now_.y += count;
  if (now_.y > height_) {
    now_.scrolls += uint64_t(now_.y - height_);
    now_.y = height_;
  }
}

void LineWriter::Settle() {
  if (!inRun_) return;
  inRun_ = false;
  if (out_.size() > runStart_.offset) {
    // Only the lines that can still be on the window need the interpreter:
    // from the last line end after which the window scrolls a whole
    // window's height, the screen is made of what follows alone.
    const Mark* from = &runStart_;
    for (auto it = lineEnds_.rbegin(); it != lineEnds_.rend(); ++it) {
      if (now_.scrolls - it->scrolls >= uint64_t(height_)) {
        from = &*it;
        break;
      }
    }
    host::LocalScreen& s = Screen();
    if (from != &runStart_) {
      s.GotoXY(from->x, from->y);
      s.attribute = from->attribute;
    }
    LocalWrite(std::string_view(out_).substr(from->offset));
  }
  lineEnds_.clear();
}

void LineWriter::WriteNow(std::string_view bytes) {
  Settle();
  AppendForCaller(bytes);
  LocalWrite(bytes);
}

void LineWriter::AppendForCaller(std::string_view bytes) {
  AppendCallerText(out_, bytes, !drawn_ && DoorCallerJustCleared());
}

void LineWriter::Write(std::string_view text) {
  // As DoorWrite: a signal taken before the text, with everything before it
  // out on both sides.
  if (host::PendingSignal() != 0 && !Session().sessionEnding) {
    Flush();
    DoorCheckSignals();
  }
  if (text.empty()) return;
  size_t glyphs = 0;
  uint8_t attribute = Attribute();
  if (PlainGlyphsAndColors(text, glyphs, attribute) && StartRun()) {
    out_.append(text);
    now_.attribute = attribute;
    Glyphs(glyphs);
  } else {
    WriteNow(text);
  }
  drawn_ = true;
  if (out_.size() >= kFlushAt) Flush();
}

void LineWriter::Color(uint8_t attribute) {
  const std::string_view sequence = AnsiColorSequenceView(attribute);
  if (StartRun()) {
    out_.append(sequence);
    now_.attribute = attribute;
    return;
  }
  WriteNow(sequence);
}

void LineWriter::SetColor(int foreground, int background) {
  if (!Session().ansiEnabled) return;
  Color(uint8_t(foreground + 16 * background));
}

void LineWriter::LineEnd() {
  if (StartRun()) {
    // The usual case, every line of a screen: the whole line end (white on
    // black, CR LF, the colour back) goes in as one piece.
    const uint8_t remembered = now_.attribute;
    if (Session().ansiEnabled) {
      // The colour sequences of SetColor(7, 0) and of the attribute around CR LF.
      out_.append(AnsiColorSequenceView(7));
      out_.append("\r\n");
      out_.append(AnsiColorSequenceView(remembered));
    } else {
      out_.append("\r\n");
    }
    now_.x = 1;
    Rows(1);
    now_.attribute = remembered;
    now_.offset = out_.size();
    lineEnds_.push_back(now_);
    drawn_ = true;
    if (out_.size() >= kFlushAt) Flush();
    return;
  }
  const uint8_t remembered = Attribute();
  SetColor(7, 0);
  if (StartRun()) {
    out_.append("\r\n");
    now_.x = 1;
    Rows(1);
  } else {
    WriteNow("\r\n");
  }
  SetColor(remembered & 15, remembered >> 4);
  if (inRun_) {
    now_.offset = out_.size();
    lineEnds_.push_back(now_);
  }
  drawn_ = true;
  if (out_.size() >= kFlushAt) Flush();
}

void LineWriter::Flush() {
  Settle();
  const DoorSession& s = Session();
  // As RemoteWrite: nothing reaches a port that never opened.
  if (!out_.empty() && s.baudRate != 0 && s.portOpen) {
    PortSendBytes(reinterpret_cast<const uint8_t*>(out_.data()), out_.size());
    if (drawn_) DoorCallerDrawn();
  }
  out_.clear();
}

}  // namespace door
