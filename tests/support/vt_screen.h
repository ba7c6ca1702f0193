// SPDX-License-Identifier: BSD-2-Clause
// A small terminal emulator for end-to-end tests: feed it what a program
// wrote to its terminal and read the picture back as rows of text and cell
// colours. It knows UTF-8, cursor moves, erasing, SGR colours (16 colours,
// bright foregrounds 90-97, bright backgrounds 100-107, 256-colour forms
// reduced to their low 16) and cursor visibility; it ignores other sequences.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class PtyRunner;

class VtScreen {
 public:
  // How the terminal clears: an xterm-like one (telnet in a terminal, PuTTY,
  // tio, minicom) leaves the cursor where it was on ESC[2J and takes FF as a
  // line feed; an ANSI.SYS-like one (ANSI-BBS terminals) homes the cursor on
  // ESC[2J and clears and homes on FF.
  enum class Model { kXterm, kAnsiSys };
  explicit VtScreen(int rows = 25, int cols = 80, Model model = Model::kXterm);

  void Feed(const std::string& bytes);

  // Row y (1-based) as UTF-8 text, trailing blanks removed.
  std::string Row(int y) const;
  // Colours of cell (x, y): ANSI numbers 0-15 (bold counts as bright for the
  // foreground), -1 for the terminal's default.
  int Fg(int x, int y) const;
  int Bg(int x, int y) const;
  int CursorX() const { return cx_ + 1; }
  int CursorY() const { return cy_ + 1; }
  bool CursorVisible() const { return cursorVisible_; }
  int Bells() const { return bells_; }

 private:
  struct Cell {
    std::string text = " ";
    int fg = -1, bg = -1;
  };
  void Put(const std::string& glyph);
  void LineFeed();
  void Csi(char final, const std::string& params);
  void Sgr(const std::vector<int>& ps);
  Cell Blank() const;

  int rows_, cols_;
  Model model_;
  std::vector<std::vector<Cell>> cells_;
  int cx_ = 0, cy_ = 0;
  int fg_ = -1, bg_ = -1;
  bool bold_ = false;
  bool cursorVisible_ = true;
  bool pendingWrap_ = false;
  int bells_ = 0;
  // Parser state kept across Feed calls.
  enum class State { kText, kEsc, kCsi, kOsc, kCharset, kUtf8 } state_ = State::kText;
  std::string seq_;
  int utf8Left_ = 0;
};

// The terminal's picture so far.
VtScreen PictureOf(const PtyRunner& pty);
// Waits up to `timeoutMs` until some row (or row `row`, from 1) of the
// program's picture holds `text` (UTF-8). A renderer that skips unchanged
// cells never sends a text as one run of bytes, so the raw output cannot be
// searched for it.
bool WaitForScreenText(PtyRunner& pty, const std::string& text, int timeoutMs = 5000, int row = 0);

}  // namespace testsupport
