// SPDX-License-Identifier: BSD-2-Clause
// The local screen: an in-memory 80 x 25 PC text screen ("video memory"),
// 2 bytes a cell (CP437 character, PC attribute), rows one after another, with
// a text window, a cursor and a current attribute. The console writes into
// this model only; a renderer mirrors it onto the sysop's terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace host {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenBytes = kScreenCols * kScreenRows * 2;  // 4000

class Renderer;

class LocalScreen {
 public:
  LocalScreen();

  // Video memory, byte-addressed as on the PC: cell (x, y), from 1, lies at
  // (y - 1) * 160 + (x - 1) * 2; character then attribute.
  std::array<uint8_t, kScreenBytes> memory{};

  // Window in screen coordinates, from 1, inclusive.
  int winLeft = 1, winTop = 1, winRight = 80, winBottom = 25;
  // Cursor in screen coordinates, from 1.
  int cursorX = 1, cursorY = 1;
  uint8_t attribute = 7;
  bool cursorVisible = true;

  void SetWindow(int left, int top, int right, int bottom);  // cursor to its top left
  // Cursor relative to the window, as Turbo Pascal's GotoXY/WhereX/WhereY.
  void GotoXY(int col, int row);
  int WhereX() const { return cursorX - winLeft + 1; }
  int WhereY() const { return cursorY - winTop + 1; }
  int WindowWidth() const { return winRight - winLeft + 1; }
  int WindowHeight() const { return winBottom - winTop + 1; }

  // Writes one byte as the CRT unit does: BEL beeps (rings the bell), CR
  // returns to the window's column 1, LF moves down (scrolling the window at
  // its bottom), BS moves left within the row, every other byte is a glyph.
  // Writing past the window's right edge wraps to the next row.
  void Write(uint8_t c);
  // Shows the byte's glyph whatever it is (control bytes included).
  void PutGlyph(uint8_t c);
  // Shows `n` glyphs in a row, as PutGlyph of each would.
  void PutGlyphs(const uint8_t* text, size_t n);
  void ClearWindow();       // to spaces in the current attribute, cursor 1,1
  void ClearToEndOfLine();  // from the cursor to the window's right edge
  void ScrollWindowUp();

  uint8_t CharAt(int x, int y) const { return memory[Offset(x, y)]; }
  uint8_t AttrAt(int x, int y) const { return memory[Offset(x, y) + 1]; }
  // Row y (screen coordinates) as text, columns 1-80.
  std::string RowText(int y) const;
  static size_t Offset(int x, int y) { return size_t((y - 1) * 160 + (x - 1) * 2); }

  // Bell requests since start; the renderer turns them into BEL.
  int bellCount = 0;
  // Bumped on every change, so the renderer can skip unchanged frames.
  uint64_t generation = 0;
};

// Mirrors a LocalScreen onto a terminal: CP437 as UTF-8, PC attributes as SGR
// colours, only cells that changed since the last flush; the normal screen
// buffer, so what stood there at the end stays readable.
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void Flush(const LocalScreen& screen) = 0;
  // Leaves the terminal with the cursor below the last drawn row, colours reset.
  virtual void Finish(const LocalScreen& screen) = 0;
  // The terminal's picture is unknown (another program drew on it): the next
  // flush draws every cell.
  virtual void Invalidate() {}
};

// A renderer writing to a terminal descriptor.
class TerminalRenderer : public Renderer {
 public:
  explicit TerminalRenderer(int fd);
  void Flush(const LocalScreen& screen) override;
  void Finish(const LocalScreen& screen) override;
  void Invalidate() override { first_ = true; }

 protected:
  // Where the drawn bytes go: the terminal descriptor.
  virtual void Emit(const std::string& bytes);
  // The terminal's rows and columns; false when it cannot tell.
  virtual bool QuerySize(int* rows, int* cols);
  // Draws `text` on a row of the terminal over the picture (a notice for
  // this terminal alone); the cells it covers are drawn again from the
  // screen at the next change.
  void Overlay(const LocalScreen& screen, int row, const std::string& text, uint8_t attr);
  // The terminal's picture follows SIGWINCH (the sysop's own terminal).
  bool followWindowChanges_ = true;

 private:
  // The terminal's size, read at every whole redraw, and what of the 80 x 25
  // picture fits on it; warningRow_ is 0 when the terminal is big enough.
  void MeasureTerminal();
  std::string Warning() const;

  int fd_;
  int termRows_ = kScreenRows, termCols_ = kScreenCols;
  int shownRows_ = kScreenRows, shownCols_ = kScreenCols;
  int warningRow_ = 0;
  int windowChangesSeen_ = 0;
  bool first_ = true;
  bool finished_ = false;
  uint64_t generation_ = 0;
  int bellsSeen_ = 0;
  std::array<uint8_t, kScreenBytes> shown_{};
  bool cursorShown_ = true;
};

// UTF-8 text for a CP437 byte (the glyph set of the PC text screen).
const char* Cp437ToUtf8(uint8_t c);

}  // namespace host
