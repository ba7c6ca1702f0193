// SPDX-License-Identifier: BSD-2-Clause
#include "vt_screen.h"

#include <algorithm>
#include <chrono>

#include "pty_runner.h"

namespace testsupport {

// The grid starts as blank cells in default colours and is indexed [row][column] from 0, while the
// public methods and the escape sequences count from 1. Feed decodes bytes and hands glyphs to Put
// and control sequences to Csi; both work on the same cursor, colours and cells.
VtScreen::VtScreen(int rows, int cols, Model model) : rows_(rows), cols_(cols), model_(model) {
  cells_.assign(size_t(rows_), std::vector<Cell>(size_t(cols_)));
}

// An erased cell takes the current background, so clearing after ESC[44m paints the area blue.
VtScreen::Cell VtScreen::Blank() const {
  Cell c;
  c.bg = bg_;
  return c;
}

// Keeps the column. On the bottom row the cursor stays put and the picture scrolls: the top row is
// lost and a blank one joins below.
void VtScreen::LineFeed() {
  if (cy_ + 1 < rows_) {
    ++cy_;
    return;
  }
  cells_.erase(cells_.begin());
  cells_.push_back(std::vector<Cell>(size_t(cols_), Blank()));
}

// Filling the last column doesn't move the cursor on; the wrap waits for the next glyph. With 80
// columns, the 80th glyph leaves the cursor in column 80 and the 81st lands in column 1 of the
// next row. A "\r\n" in between cancels the wait, so a full row isn't followed by an empty one.
void VtScreen::Put(const std::string& glyph) {
  if (pendingWrap_) {
    pendingWrap_ = false;
    cx_ = 0;
    LineFeed();
  }
  Cell& c = cells_[size_t(cy_)][size_t(cx_)];
  c.text = glyph;
  // Bold turns colours 0-7 into 8-15, so bold red 1 is stored as 9. The default colour -1 and
  // colours already bright stay as they are.
  c.fg = (bold_ && fg_ >= 0 && fg_ < 8) ? fg_ + 8 : fg_;
  c.bg = bg_;
  if (cx_ + 1 < cols_) ++cx_; else pendingWrap_ = true;
}

// Works byte by byte with the state held in members, so a sequence or UTF-8 character may be split
// between two calls.
void VtScreen::Feed(const std::string& bytes) {
  for (unsigned char b : bytes) {
    switch (state_) {
      case State::kText:
        if (b == 0x1B) { state_ = State::kEsc; seq_.clear(); }
        else if (b == '\r') { cx_ = 0; pendingWrap_ = false; }
        else if (b == '\n') { pendingWrap_ = false; LineFeed(); }
        else if (b == '\b') { pendingWrap_ = false; if (cx_ > 0) --cx_; }
        else if (b == 7) ++bells_;
        else if (b == '\f' && model_ == Model::kXterm) { pendingWrap_ = false; LineFeed(); }
        else if (b == '\f') Csi('J', "2");
        else if (b == '\t') { cx_ = std::min(cols_ - 1, (cx_ / 8 + 1) * 8); }
        else if (b < 0x20) {}
        else if (b < 0x80) Put(std::string(1, char(b)));
        else if ((b & 0xE0) == 0xC0) { seq_ = std::string(1, char(b)); utf8Left_ = 1; state_ = State::kUtf8; }
        else if ((b & 0xF0) == 0xE0) { seq_ = std::string(1, char(b)); utf8Left_ = 2; state_ = State::kUtf8; }
        else if ((b & 0xF8) == 0xF0) { seq_ = std::string(1, char(b)); utf8Left_ = 3; state_ = State::kUtf8; }
        break;
      case State::kUtf8:
        // The lead byte set how many bytes are still due: E2 94 80 starts with two left and is put
        // into a single cell once 80 arrives.
        seq_ += char(b);
        if (--utf8Left_ == 0) { Put(seq_); state_ = State::kText; }
        break;
      case State::kEsc:
        if (b == '[') { state_ = State::kCsi; seq_.clear(); }
        else if (b == ']') { state_ = State::kOsc; }
        else if (b == '7' || b == '8' || b == '=' || b == '>' || b == 'c') state_ = State::kText;
        else if (b == '(' || b == ')') state_ = State::kCharset;
        else state_ = State::kText;
        break;
      case State::kCharset:
        // Swallows the byte that names the character set, so the B of ESC ( B isn't printed.
        state_ = State::kText;
        break;
      case State::kOsc:
        // The string ends at BEL or at the backslash of ESC \; the ESC before that is dropped like
        // the rest of the text.
        if (b == 7 || b == '\\') state_ = State::kText;
        break;
      case State::kCsi:
        // Bytes from 0x40 to 0x7E end the sequence; what came before was gathered in seq_ as its
        // parameters.
        if (b >= 0x40 && b <= 0x7E) {
          state_ = State::kText;
          Csi(char(b), seq_);
        } else {
          seq_ += char(b);
        }
        break;
    }
  }
}

void VtScreen::Csi(char final, const std::string& params) {
  bool priv = !params.empty() && (params[0] == '?' || params[0] == '>');
  std::string body = priv ? params.substr(1) : params;
  std::vector<int> ps;
  // -1 marks a parameter left out, which is different from a written 0. "12;" gives {12, -1}, and
  // p() replaces the -1 with the command's own default.
  int value = -1;
  for (char ch : body) {
    if (ch >= '0' && ch <= '9') value = (value < 0 ? 0 : value * 10) + (ch - '0');
    else if (ch == ';' || ch == ':') { ps.push_back(value); value = -1; }
  }
  ps.push_back(value);
  auto p = [&](size_t i, int dflt) { return i < ps.size() && ps[i] >= 0 ? ps[i] : dflt; };
  // Of the private modes only 25, cursor visibility, has an effect. Returning here leaves a
  // waiting wrap untouched.
  if (priv) {
    if (p(0, 0) == 25 && final == 'h') cursorVisible_ = true;
    if (p(0, 0) == 25 && final == 'l') cursorVisible_ = false;
    return;
  }
  pendingWrap_ = false;
  switch (final) {
    case 'H': case 'f':
      // Positions beyond the screen are pulled to its edge: ESC[99;1H on 25 rows gives cy_ = 24.
      cy_ = std::clamp(p(0, 1), 1, rows_) - 1;
      cx_ = std::clamp(p(1, 1), 1, cols_) - 1;
      break;
    case 'A': cy_ = std::max(0, cy_ - p(0, 1)); break;
    case 'B': cy_ = std::min(rows_ - 1, cy_ + p(0, 1)); break;
    case 'C': cx_ = std::min(cols_ - 1, cx_ + p(0, 1)); break;
    case 'D': cx_ = std::max(0, cx_ - p(0, 1)); break;
    case 'G': cx_ = std::clamp(p(0, 1), 1, cols_) - 1; break;
    case 'd': cy_ = std::clamp(p(0, 1), 1, rows_) - 1; break;
    case 'J': {
      int mode = p(0, 0);
      for (int y = 0; y < rows_; ++y)
        for (int x = 0; x < cols_; ++x) {
          bool after = y > cy_ || (y == cy_ && x >= cx_);
          if (mode == 2 || mode == 3 || (mode == 0 && after) || (mode == 1 && !after))
            cells_[size_t(y)][size_t(x)] = Blank();
        }
      // A form feed in the kAnsiSys model comes through here as well, so it also homes the cursor.
      if (mode == 2 && model_ == Model::kAnsiSys) cx_ = cy_ = 0;
      break;
    }
    case 'K': {
      int mode = p(0, 0);
      for (int x = 0; x < cols_; ++x)
        if (mode == 2 || (mode == 0 && x >= cx_) || (mode == 1 && x <= cx_))
          cells_[size_t(cy_)][size_t(x)] = Blank();
      break;
    }
    case 'X':
      // Blanks cells from the cursor on without moving it, stopping at the right edge.
      for (int x = cx_; x < std::min(cols_, cx_ + p(0, 1)); ++x) cells_[size_t(cy_)][size_t(x)] = Blank();
      break;
    case 'm': Sgr(ps); break;
    default: break;
  }
}

void VtScreen::Sgr(const std::vector<int>& ps) {
  for (size_t i = 0; i < ps.size(); ++i) {
    // A missing parameter counts as 0, so a bare ESC[m resets the colours and bold.
    int n = ps[i] < 0 ? 0 : ps[i];
    if (n == 0) { fg_ = bg_ = -1; bold_ = false; }
    else if (n == 1) bold_ = true;
    else if (n == 22) bold_ = false;
    else if (n >= 30 && n <= 37) fg_ = n - 30;
    else if (n == 39) fg_ = -1;
    else if (n >= 40 && n <= 47) bg_ = n - 40;
    else if (n == 49) bg_ = -1;
    else if (n >= 90 && n <= 97) fg_ = n - 90 + 8;
    else if (n >= 100 && n <= 107) bg_ = n - 100 + 8;
    else if ((n == 38 || n == 48) && i + 2 < ps.size() && ps[i + 1] == 5) {
      // Keeps the low four bits, so 38;5;196 gives foreground 4. The two extra parameters are then
      // skipped, or the 5 and the index would be read as attributes of their own.
      int c = ps[i + 2] & 15;
      (n == 38 ? fg_ : bg_) = c;
      i += 2;
    }
  }
}

// Trimming looks at the text only, so trailing blanks with a coloured background go too. A row
// outside the screen gives an empty string.
std::string VtScreen::Row(int y) const {
  if (y < 1 || y > rows_) return {};
  const auto& row = cells_[size_t(y - 1)];
  size_t end = row.size();
  while (end > 0 && row[end - 1].text == " ") --end;
  std::string out;
  for (size_t x = 0; x < end; ++x) out += row[x].text;
  return out;
}

// Unlike Row, the colour getters don't check their arguments: x must be within 1 to the column
// count and y within 1 to the row count.
int VtScreen::Fg(int x, int y) const { return cells_[size_t(y - 1)][size_t(x - 1)].fg; }
int VtScreen::Bg(int x, int y) const { return cells_[size_t(y - 1)][size_t(x - 1)].bg; }

// Replays the whole output from the start on a default 25 by 80 kXterm screen, so the picture fits
// a program run at that size.
VtScreen PictureOf(const PtyRunner& pty) {
  VtScreen vt;
  vt.Feed(pty.Output());
  return vt;
}

bool WaitForScreenText(PtyRunner& pty, const std::string& text, int timeoutMs, int row) {
  using namespace std::chrono;
  auto deadline = steady_clock::now() + milliseconds(timeoutMs);
  for (;;) {
    // The picture is rebuilt after each arrival of output. ReadMore also returns false when the
    // program has ended with nothing left to read, so the wait doesn't run on to its deadline
    // then.
    VtScreen vt = PictureOf(pty);
    for (int y = row > 0 ? row : 1; y <= (row > 0 ? row : 25); ++y)
      if (vt.Row(y).find(text) != std::string::npos) return true;
    int left = int(duration_cast<milliseconds>(deadline - steady_clock::now()).count());
    if (left <= 0 || !pty.ReadMore(left)) return false;
  }
}

}  // namespace testsupport
