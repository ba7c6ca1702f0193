// SPDX-License-Identifier: BSD-2-Clause
// Many lines to both sides at once: a screen file's lines go out with the
// same bytes, and leave the same local screen, as DoorWrite, DoorSetColor
// and DoorWriteLine called one after another, at a fraction of the cost.
//
// The bytes of both sides are gathered and handed to the port every 64 KiB
// and at each Flush. Text made only of glyphs and whole colour sequences is
// not run through the local interpreter as it comes: the cursor and the
// colour are followed arithmetically, and the interpreter runs only over
// the last lines, those that can still be on the window (once 23 rows have
// scrolled by, nothing that came before is left on it), once: at a Flush,
// before anything else writes to the local screen, and at the first wait
// of a send (where the renderer draws and the sysop's keys are read). Only
// those lines' bytes are kept from one hand-over to the next. Anything else
// (other sequences, control bytes) brings the local screen up to date and
// goes through the interpreter at once, as DoorWrite does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace door {

// The byte scans of the whole-lines loop: the widest the processor has is
// taken at start. Tests run each; UseLineScan gives false, and changes
// nothing, for one this build or processor lacks.
enum class LineScan { kScalar, kSse2, kAvx2 };
bool UseLineScan(LineScan scan);
LineScan BestLineScan();

// Brings the local screen up to date where a line writer left it behind
// what it handed to the port; the port's waits call it first.
void SettleLocalScreen();

class LineWriter {
 public:
  LineWriter() = default;
  // Flushes what is left, unless the program is on its way out.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // As DoorWrite, DoorSetColor, and DoorWriteLine's line end.
  void Write(std::string_view text);
  void SetColor(int foreground, int background);
  void LineEnd();
  void WriteLine(std::string_view text);
  // The whole lines at the start of `text`, a text file's bytes, each as
  // WriteLine would write it, in one loop. Stops before the first line
  // that is not made of glyphs and whole colour sequences alone, holds
  // `stop` (when not 0), is longer than `maxLine`, or has nothing of `text`
  // after its line end (CR LF, a lone CR or a lone LF), and after
  // `maxLines` lines; also before a line with a signal pending, which
  // Write takes. Gives the bytes used, their lines in `lines`.
  size_t WriteWholeLines(std::string_view text, char stop, size_t maxLine, size_t maxLines,
                         size_t& lines);
  // Brings the local screen up to date and hands the gathered bytes to the
  // port. Needed before anything else writes to either side or waits.
  void Flush();
  // Brings the local screen up to date alone.
  void Settle();

 private:
  // The local state at a point of the gathered bytes: cursor (window
  // coordinates), attribute, and the window scrolls since the run began.
  struct Mark {
    size_t offset;
    int x, y;
    uint8_t attribute;
    uint64_t scrolls;
  };

  // The gathered bytes: written in place by the hot loops, without the
  // zero fill and the checks of a string's appends.
  class Gathered {
   public:
    // Room for `n` more bytes at the end.
    char* Room(size_t n) {
      if (capacity_ - size_ < n) Grow(n);
      return data_.get() + size_;
    }
    void Added(size_t n) { size_ += n; }
    void Append(std::string_view bytes);
    void DropFront(size_t n);
    std::string_view View() const { return {data_.get(), size_}; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }

   private:
    void Grow(size_t n);
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, capacity_ = 0;
  };

  template <LineScan kScan>
  size_t WholeLines(std::string_view text, char stop, size_t maxLine, size_t maxLines,
                    size_t& lines);
  bool StartRun();
  void EndLine(bool ansi);
  void Glyphs(size_t count);
  // The line end of a run: white on black, CR LF, the colour back.
  void RunLineEnd(bool ansi);
  void Rows(int count);
  const Mark* ReplayFrom() const;
  void Send();
  void HandOver();
  // Bytes that go through the local interpreter at once, after the run.
  void WriteNow(std::string_view bytes);
  // The caller's form of `bytes`: with ANSI on, a screen's FF clears and
  // homes on every terminal (VT-style ones take FF as a line feed).
  void AppendForCaller(std::string_view bytes);
  // The colour sequence of DoorSetColor, gathered.
  void Color(uint8_t attribute);
  uint8_t Attribute() const;

  Gathered out_;        // the bytes of both sides since the last Flush
  size_t sent_ = 0;     // out_'s first bytes, handed over, kept for the local screen
  std::string caller_;  // the caller's form of bytes off the fast path
  bool inRun_ = false;  // out_ from runStart_.offset on waits for the local screen
  bool drawn_ = false;  // this writer has sent more than colour sequences
  Mark runStart_{};
  bool runStartShown_ = true;  // the local screen is at runStart_
  Mark now_{};
  std::vector<Mark> lineEnds_;  // after each line end of the run
  int width_ = 80, height_ = 23;
};

}  // namespace door
