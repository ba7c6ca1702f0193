// SPDX-License-Identifier: BSD-2-Clause
// The line writer against DoorWrite, DoorSetColor and DoorWriteLine called
// one by one: the same caller's bytes and the same local screen (cells,
// cursor, colour, interpreter state) at every flush and at the end, for
// fixed and random screens, fast lines and slow ones mixed.
#include "runtime/linewriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/textreader.h"
#include "runtime/console.h"
#include "support/door_fixture.h"
#include "support/escaped.h"
#include "support/vt_screen.h"

namespace {

struct Op {
  enum Kind { kWrite, kColor, kLineEnd, kFlush } kind;
  std::string text;
  int fg = 0, bg = 0;
};

Op W(std::string text) { return {Op::kWrite, std::move(text)}; }
Op C(int fg, int bg) { return {Op::kColor, {}, fg, bg}; }
Op E() { return {Op::kLineEnd, {}}; }
Op F() { return {Op::kFlush, {}}; }

struct Picture {
  std::string sent;
  std::string cells;
  int x = 0, y = 0;
  int attribute = 0;
  std::string escape;
  int bells = 0;
  int savedRow = 0, savedColumn = 0;
  bool operator==(const Picture&) const = default;
};

std::string Describe(const Picture& p) {
  std::string rows;
  for (size_t y = 0; y < 25; ++y) {
    for (size_t x = 0; x < 80; ++x) rows += p.cells[(y * 80 + x) * 2];
    rows += "|\n";
  }
  return "cursor " + std::to_string(p.x) + "," + std::to_string(p.y) + " attribute " +
         std::to_string(p.attribute) + " escape " + host::FakeLine::Escaped(p.escape) + "\n" + rows;
}

class LineWriterTest : public testsupport::DoorTest {
 protected:
  // The same starting point for both runs: a window of 23 rows full of
  // old text, so that a line the writer wrongly skipped would show.
  void Start(bool ansi) {
    door::ResetSession();
    MakeRemote(38400);
    S().ansiEnabled = ansi;
    host::LocalScreen& s = Screen();
    s = host::LocalScreen();
    s.SetWindow(1, 1, 80, 23);
    for (int y = 1; y <= 23; ++y)
      for (int x = 1; x <= 80; ++x) {
        s.memory[host::LocalScreen::Offset(x, y)] = uint8_t('a' + (x + y) % 26);
        s.memory[host::LocalScreen::Offset(x, y) + 1] = uint8_t(x * y);
      }
    s.GotoXY(5, 20);
    s.attribute = 0x1E;
    SentRaw();
  }

  Picture Take() {
    const host::LocalScreen& s = Screen();
    Picture p;
    p.sent = SentRaw();
    p.cells.assign(s.memory.begin(), s.memory.end());
    p.x = s.cursorX;
    p.y = s.cursorY;
    p.attribute = s.attribute;
    p.escape = S().escapeBuffer;
    p.bells = s.bellCount;
    p.savedRow = S().savedCursorRow;
    p.savedColumn = S().savedCursorColumn;
    return p;
  }

  std::vector<Picture> OneByOne(const std::vector<Op>& ops, bool ansi) {
    Start(ansi);
    std::vector<Picture> pictures;
    for (const Op& op : ops) {
      switch (op.kind) {
        case Op::kWrite:
          door::DoorWrite(op.text);
          break;
        case Op::kColor:
          door::DoorSetColor(op.fg, op.bg);
          break;
        case Op::kLineEnd:
          door::DoorWriteLine("");
          break;
        case Op::kFlush:
          pictures.push_back(Take());
          break;
      }
    }
    pictures.push_back(Take());
    return pictures;
  }

  std::vector<Picture> Gathered(const std::vector<Op>& ops, bool ansi) {
    Start(ansi);
    std::vector<Picture> pictures;
    door::LineWriter out;
    for (const Op& op : ops) {
      switch (op.kind) {
        case Op::kWrite:
          out.Write(op.text);
          break;
        case Op::kColor:
          out.SetColor(op.fg, op.bg);
          break;
        case Op::kLineEnd:
          out.LineEnd();
          break;
        case Op::kFlush:
          out.Flush();
          pictures.push_back(Take());
          break;
      }
    }
    out.Flush();
    pictures.push_back(Take());
    return pictures;
  }

  void ExpectSame(const std::vector<Op>& ops, const std::string& what) {
    for (bool ansi : {true, false}) {
      const std::vector<Picture> want = OneByOne(ops, ansi);
      const std::vector<Picture> got = Gathered(ops, ansi);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(host::FakeLine::Escaped(got[i].sent), host::FakeLine::Escaped(want[i].sent))
            << what << " ansi " << ansi << " at flush " << i;
        EXPECT_TRUE(got[i] == want[i])
            << what << " ansi " << ansi << " at flush " << i << "\nwant\n"
            << Describe(want[i]) << "got\n"
            << Describe(got[i]);
        if (!(got[i] == want[i])) return;
      }
    }
  }
};

std::vector<Op> Lines(const std::string& line, int count) {
  std::vector<Op> ops;
  for (int i = 0; i < count; ++i) {
    ops.push_back(W(line + std::to_string(i)));
    ops.push_back(E());
  }
  return ops;
}

std::vector<Op> Join(std::vector<std::vector<Op>> parts) {
  std::vector<Op> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(LineWriterTest, FixedScreensLeaveWhatOneWriteAtATimeLeaves) {
  const std::string sgr = "\x1b[1;33;44m";
  const std::string full(80, '#');
  const std::string longest(255, '=');
  struct Case {
    const char* what;
    std::vector<Op> ops;
  } cases[] = {
      {"a few short lines (nothing scrolls away)", Lines("short ", 3)},
      {"many plain lines", Lines("plain text line ", 100)},
      {"lines of exactly 80 glyphs wrap before their line end", Lines(full.substr(1), 60)},
      {"255-character lines with colours",
       Lines(sgr + longest.substr(0, 200) + "\x1b[0m" + longest.substr(0, 40), 40)},
      {"colour codes between texts",
       Join({Lines("x", 30), {C(14, 1), W("yellow on blue"), C(12, 8), E()}, Lines("y", 30)})},
      {"a cursor move in the middle of a long screen",
       Join({Lines(sgr + "before ", 50), {W("\x1b[5;10Hmoved"), E()}, Lines("after ", 50)})},
      {"a clear in the middle", Join({Lines("a", 40), {W("\x1b[2J"), E()}, Lines("b", 5)})},
      {"form feed, bell, tab, backspace",
       Join({Lines("c", 30), {W("\f\a\ttab\b\bBS\x7f"), E()}, Lines("d", 30)})},
      {"a sequence split over two writes",
       Join({Lines("e", 30), {W("split \x1b[1;3"), W("1mred"), E()}, Lines("f", 30)})},
      {"sequences the interpreter drops or shows",
       Join({Lines("g", 30),
             {W("\x1b[;5H \x1b[m \x1b[7m \x1bx \x1b[s\x1b[3C\x1b[u"), E()},
             Lines("h", 30)})},
      {"a colour sequence longer than the interpreter's buffer",
       Join({Lines("i", 30), {W("\x1b[" + std::string(300, '1') + "mlong"), E()}, Lines("j", 30)})},
      {"flushes inside the screen, at every pause",
       Join({Lines("k", 24), {F()}, Lines("l", 24), {F()}, Lines("m", 3), {F(), F()}})},
      {"a last line without a line end", Join({Lines("n", 40), {W("prompt: ")}})},
      {"control bytes from a macro value",
       Join({Lines("o", 30), {W("caller\x01\x1b"), W("[2J"), E()}})},
  };
  for (const Case& c : cases) ExpectSame(c.ops, c.what);
}

// Random screens: glyph runs of every length, colour sequences, and now
// and then something only the full interpreter handles.
TEST_F(LineWriterTest, RandomScreensLeaveWhatOneWriteAtATimeLeaves) {
  std::mt19937 rng(20261222);
  auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
  const std::vector<std::string> slow = {"\x1b[H", "\x1b[12;40H", "\x1b[3A", "\x1b[2B", "\x1b[5C",
                                         "\x1b[D", "\x1b[K",      "\x1b[2J", "\f",      "\r",
                                         "\n",     "\t",          "\b",      "\a",      "\x1b[s",
                                         "\x1b[u", "\x1b",        "\x1b[",   "\x1b[1;", "\0"};
  for (int screen = 0; screen < 150; ++screen) {
    std::vector<Op> ops;
    const int lines = 1 + pick(120);
    const int slowChance = pick(4) == 0 ? 0 : 1 + pick(40);  // some screens are all fast
    for (int l = 0; l < lines; ++l) {
      const int parts = pick(6);
      for (int p = 0; p < parts; ++p) {
        switch (pick(5)) {
          case 0:
          case 1: {
            std::string glyphs(size_t(pick(3) == 0 ? pick(256) : pick(90)), ' ');
            for (char& g : glyphs) {
              g = char(0x20 + pick(0xE0));
              if (g == 0x7F) g = '~';
            }
            ops.push_back(W(glyphs));
            break;
          }
          case 2: {
            std::string seq = "\x1b[" + std::to_string(pick(50));
            for (int n = pick(4); n > 0; --n) seq += ";" + std::to_string(pick(50));
            ops.push_back(W(seq + "m"));
            break;
          }
          case 3:
            ops.push_back(C(pick(16), pick(16)));
            break;
          case 4:
            if (slowChance != 0 && pick(slowChance) == 0)
              ops.push_back(W(slow[size_t(pick(int(slow.size())))]));
            break;
        }
      }
      if (pick(30) == 0) ops.push_back(F());
      if (l + 1 < lines || pick(2) == 0) ops.push_back(E());
    }
    ExpectSame(ops, "random screen " + std::to_string(screen));
    if (HasFailure()) return;
  }
}

// Random lines written whole, as a screen file's lines come: glyph runs
// (across the scan's 16-byte blocks), colour sequences with empty, wrapping
// and many parameters, sequences at the interpreter's length limit, and now
// and then a control byte or a sequence cut short inside the line.
TEST_F(LineWriterTest, RandomWholeLinesLeaveWhatOneWriteAtATimeLeaves) {
  std::mt19937 rng(20261226);
  auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
  const std::vector<std::string> odd = {"\x1b[1;",    "\x1b[",  "\x1b",  "\x1b[m", "\x1b[5H",
                                        "\x1b[;5m",   "\a",     "\t",    "\b",     "\x7f",
                                        "\x1b[2J",    "\r",     "\x01",  "\f",     "\x1bx"};
  auto sequence = [&]() {
    std::string seq = "\x1b[";
    switch (pick(4)) {
      case 0:  // at or just past what the interpreter runs at once
        seq += std::string(size_t(251 + pick(5)), '0') + "1";
        break;
      case 1:  // numbers that wrap at 16 bits, empty parameters
        seq += std::to_string(65536 + pick(60)) + ";;" + std::to_string(pick(50));
        break;
      default:
        seq += std::to_string(pick(50));
        for (int n = pick(6); n > 0; --n) seq += ";" + (pick(5) == 0 ? "" : std::to_string(pick(50)));
        break;
    }
    return seq + "m";
  };
  for (int screen = 0; screen < 120; ++screen) {
    std::vector<Op> ops;
    const int lines = 1 + pick(80);
    const int oddChance = pick(3) == 0 ? 0 : 1 + pick(60);
    for (int l = 0; l < lines; ++l) {
      std::string line;
      for (int parts = pick(12); parts > 0; --parts) {
        if (pick(2) == 0) {
          std::string glyphs(size_t(pick(4) == 0 ? pick(200) : pick(40)), ' ');
          for (char& g : glyphs) {
            g = char(0x20 + pick(0xE0));
            if (g == 0x7F) g = '~';
          }
          line += glyphs;
        } else {
          line += sequence();
        }
        if (oddChance != 0 && pick(oddChance) == 0) line += odd[size_t(pick(int(odd.size())))];
      }
      if (!line.empty()) ops.push_back(W(line));
      if (pick(25) == 0) ops.push_back(F());
      if (l + 1 < lines || pick(2) == 0) ops.push_back(E());
    }
    ExpectSame(ops, "random whole lines " + std::to_string(screen));
    if (HasFailure()) return;
  }
}

// A text file's lines through the reader in windows of many sizes, each
// window's whole lines in one loop and the rest line by line (as the
// screens do), against every line through DoorWriteLine: windows that end
// inside a line, inside a colour sequence and between a CR and its LF;
// lines with the stop byte, over-long lines, odd bytes, Ctrl-Z; limits on
// the lines of one loop (the page prompt's) and flushes between loops.
// Each scan of the whole-lines loop the processor has, forced for the test.
class LineWriterScanTest : public LineWriterTest,
                           public ::testing::WithParamInterface<door::LineScan> {
 protected:
  void SetUp() override {
    LineWriterTest::SetUp();
    if (!door::UseLineScan(GetParam())) GTEST_SKIP() << "not on this processor or build";
  }
  void TearDown() override {
    door::UseLineScan(door::BestLineScan());
    LineWriterTest::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(EachScan, LineWriterScanTest,
                         ::testing::Values(door::LineScan::kScalar, door::LineScan::kSse2,
                                           door::LineScan::kAvx2),
                         [](const ::testing::TestParamInfo<door::LineScan>& info) {
                           switch (info.param) {
                             case door::LineScan::kScalar:
                               return std::string("Scalar");
                             case door::LineScan::kSse2:
                               return std::string("Sse2");
                             case door::LineScan::kAvx2:
                               return std::string("Avx2");
                           }
                           return std::string("Unknown");
                         });

TEST_P(LineWriterScanTest, WholeLinesThroughTheReaderLeaveWhatLineByLineLeaves) {
  std::mt19937 rng(20261227);
  auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
  const std::vector<std::string> pieces = {
      "plain words ", "\xdb\xdb\xb1\xb0", "\x1b[1;33;44m", "\x1b[0m",  "\x1b[5;1;36m", "\x1b[0;31;40m",
      "\x1b[65566m", "\x1b[;m",          "\x1b[1;",      "@USER@ ",  "\x1b[2J",      "\t",
      "\x7f",        "\x1b[10;5H",       "\f",           "99;9m",    std::string(70, '#')};
  const std::vector<std::string> ends = {"\r\n", "\r", "\n"};
  size_t fast = 0;
  auto expectSame = [&](const std::string& text, size_t window, char stop, const std::string& what) {
    for (bool ansi : {true, false}) {
      Start(ansi);
      {
        dos::TextReader reader;
        reader.OpenBytes(text);
        std::string_view line;
        while (reader.ReadLineView(line)) door::DoorWriteLine(std::string(line));
      }
      const Picture want = Take();
      Start(ansi);
      {
        door::LineWriter out;
        dos::TextReader reader(window);
        reader.OpenBytes(text);
        std::string_view line;
        for (;;) {
          size_t written = 0;
          reader.Consume(out.WriteWholeLines(reader.Window(), stop, dos::TextReader::kMaxLine,
                                             size_t(1 + pick(30)), written));
          fast += written;
          if (pick(10) == 0) out.Flush();
          if (!reader.ReadLineView(line)) break;
          out.WriteLine(line);
        }
      }
      const Picture got = Take();
      EXPECT_EQ(host::FakeLine::Escaped(got.sent), host::FakeLine::Escaped(want.sent))
          << what << " ansi " << ansi;
      EXPECT_TRUE(got == want) << what << " ansi " << ansi << "\nwant\n"
                               << Describe(want) << "got\n"
                               << Describe(got);
      if (HasFailure()) return;
    }
  };
  // Lines whose glyphs end just before, at and just after a row's end, with
  // colour sequences among them: the cursor the loop follows decides which
  // lines the interpreter replays.
  for (size_t glyphs : {79, 80, 81, 159, 160, 161, 239, 240, 241}) {
    std::string text;
    for (int l = 0; l < 40; ++l) {
      std::string line;
      for (size_t g = 0; g < glyphs; ++g) {
        if (g % 37 == 5) line += l % 2 == 0 ? "\x1b[0;1;33;44m" : "\x1b[36m";
        line += char('A' + (g + size_t(l)) % 26);
      }
      text += line + "\r\n";
    }
    expectSame(text, dos::TextReader::kWindow, '@', std::to_string(glyphs) + " glyphs a line");
    if (HasFailure()) return;
  }
  // A line's last colour sequence at every offset the masks cover (inside a
  // block of the scan and across two), and lines of every length up to the
  // longest kept whole: each decides the line's colour and its glyphs.
  {
    std::string text;
    for (size_t at = 0; at + 16 <= 255; ++at)
      text += std::string(at, char('a' + at % 26)) + "\x1b[0;3" + char('0' + at % 8) + ";4" +
              char('0' + at / 8 % 8) + "m" + std::string(at % 3, 'z') + "\r\n";
    for (size_t length = 0; length <= 255; ++length)
      text +=
          "\x1b[1;35m" + std::string(length < 7 ? 0 : length - 7, char('A' + length % 26)) + "\r\n";
    const size_t before = fast;
    expectSame(text, dos::TextReader::kWindow, '@', "colour at every offset");
    if (HasFailure()) return;
    EXPECT_GT(fast - before, 400u);  // nearly all of them taken by the loop, not line by line
  }
  for (int screen = 0; screen < 150; ++screen) {
    std::string text;
    const int lines = 1 + pick(60);
    const int oddChance = pick(3) == 0 ? 0 : 2 + pick(20);
    for (int l = 0; l < lines; ++l) {
      for (int p = pick(8); p > 0; --p) {
        const size_t k = size_t(pick(int(pieces.size())));
        if (k >= 7 && k < 16 && (oddChance == 0 || pick(oddChance) != 0)) continue;
        text += pieces[k];
      }
      if (pick(40) == 0) text += std::string(size_t(250 + pick(20)), 'W');
      if (l + 1 < lines || pick(2) == 0) text += ends[size_t(pick(3))];
    }
    if (pick(8) == 0) text += "\x1a" "after\r\n";
    const size_t window = size_t(1 + pick(pick(2) == 0 ? 40 : 600));
    const char stop = pick(2) == 0 ? '@' : '\0';
    expectSame(text, window, stop, "screen " + std::to_string(screen) + " window " +
                                       std::to_string(window));
    if (HasFailure()) return;
  }
  EXPECT_GT(fast, 2000u);  // the loop did take most lines
}

// Screens of several hundred KiB, handed to the port in pieces while the
// local screen catches up only at the end: the same caller's bytes and the
// same local screen as line by line, for lines of a row, lines that wrap,
// lines of colour sequences alone (few rows for many bytes: the bytes kept
// for the local screen reach the hand-over size) and one text without any
// line end.
TEST_F(LineWriterTest, LargeScreensLeaveWhatOneWriteAtATimeLeaves) {
  struct Case {
    const char* name;
    std::function<std::string(int)> line;
    int lines;
  };
  const std::vector<Case> cases = {
      {"rows with colours",
       [](int l) {
         return "\x1b[1;3" + std::to_string(l % 8) + "mrow " + std::to_string(l) +
                std::string(60, char(0xB0 + l % 3));
       },
       4000},
      {"lines that wrap",
       [](int l) { return std::to_string(l) + std::string(size_t(150 + l % 120), 'w'); }, 2000},
      {"colour sequences alone",
       [](int l) {
         std::string line;
         for (int i = 0; i < 400; ++i) line += "\x1b[0;3" + std::to_string((l + i) % 8) + "m";
         return line + std::to_string(l);
       },
       200},
      {"no line end", [](int l) { return std::string(size_t(997), char('a' + l % 26)); }, 300},
  };
  for (const Case& c : cases) {
    std::vector<Op> ops;
    for (int l = 0; l < c.lines; ++l) {
      ops.push_back(W(c.line(l)));
      if (std::string_view(c.name) != "no line end") ops.push_back(E());
    }
    ExpectSame(ops, c.name);
    if (HasFailure()) return;
  }
}

// A line that takes a few bytes a write and is then full until the door
// waits: at every wait of the send (where the renderer draws and the
// sysop's keys are read), the local screen shows at least what the caller
// has been sent, as it would line by line.
TEST_F(LineWriterTest, TheLocalScreenIsNeverBehindTheCallerAtASendsWait) {
  struct SlowLine : host::FakeLine {
    size_t Write(const uint8_t* data, size_t n) override {
      const size_t took = FakeLine::Write(data, std::min<size_t>(n, 3000));
      txReady = false;
      return took;
    }
  };
  struct Waiter : host::FakeWaiter {
    std::function<void()> onWait;
    void WaitWritable(int) override {
      ++waits;
      onWait();
    }
  };
  std::string text;
  for (int l = 0; l < 3000; ++l)
    text += "\x1b[1;3" + std::to_string(l % 8) + "mline " + std::to_string(l) + " " +
            std::string(size_t(40 + l % 30), char(0xB1)) + "\r\n";
  auto key = [this] {
    const host::LocalScreen& s = Screen();
    return std::string(s.memory.begin(), s.memory.end()) + char(s.cursorX) + char(s.cursorY);
  };
  // Line by line: the picture after each line's text and after its end
  // (a hand-over may come between them), and the caller's bytes by then.
  Start(true);
  std::map<std::string, size_t> sentBy;
  std::string sentLineByLine;
  {
    dos::TextReader reader;
    reader.OpenBytes(text);
    std::string_view line;
    while (reader.ReadLineView(line)) {
      door::DoorWrite(std::string(line));
      sentLineByLine += SentRaw();
      sentBy.emplace(key(), sentLineByLine.size());
      door::DoorWriteLine("");
      sentLineByLine += SentRaw();
      sentBy.emplace(key(), sentLineByLine.size());
    }
  }
  Picture want = Take();
  want.sent = sentLineByLine;

  Start(true);
  StartSessionNow();
  SlowLine line;
  Waiter waiter;
  host::TheHost().line = &line;
  host::TheHost().waiter = &waiter;
  size_t behind = 0;
  waiter.onWait = [&] {
    const auto found = sentBy.find(key());
    if (found == sentBy.end() || found->second < line.sent.size()) ++behind;
    line.txReady = true;
  };
  EXPECT_EQ(RunUntilHalt([&] {
              door::LineWriter out;
              dos::TextReader reader;
              reader.OpenBytes(text);
              std::string_view rest;
              for (;;) {
                size_t written = 0;
                reader.Consume(out.WriteWholeLines(reader.Window(), '@', dos::TextReader::kMaxLine,
                                                   size_t(-1), written));
                if (!reader.ReadLineView(rest)) break;
                out.WriteLine(rest);
              }
            }),
            testsupport::kNoHalt)
      << LastReport();
  host::TheHost().line = &Fake().line;
  host::TheHost().waiter = &Fake().waiter;
  Picture got = Take();
  got.sent = line.TakeSent();
  EXPECT_GT(waiter.waits, 20);
  EXPECT_EQ(behind, 0u) << "of " << waiter.waits << " waits";
  EXPECT_EQ(host::FakeLine::Escaped(got.sent), host::FakeLine::Escaped(want.sent));
  EXPECT_TRUE(got == want) << "want\n" << Describe(want) << "got\n" << Describe(got);
}

// A signal pending before a line: the loop stops there, and Write takes it
// with the lines before it out on both sides.
TEST_F(LineWriterTest, ASignalIsTakenBeforeTheNextLine) {
  host::InstallSignalHandlers();
  for (const bool wholeLine : {false, true}) {
    SCOPED_TRACE(wholeLine ? "a line written whole" : "a text");
    Start(true);
    const std::string text = "one\r\ntwo\r\nthree\r\n";
    EXPECT_EQ(
        RunUntilHalt(
            [&] {
              door::LineWriter out;
              size_t lines = 0;
              const size_t used = out.WriteWholeLines(text, 0, 255, 1, lines);
              EXPECT_EQ(lines, 1u);
              ::raise(SIGTERM);
              EXPECT_EQ(
                  out.WriteWholeLines(std::string_view(text).substr(used), 0, 255, 100, lines), 0u);
              EXPECT_EQ(lines, 0u);
              if (wholeLine)
                out.WriteLine("two");
              else
                out.Write("two");
            },
            false),
        0);
    const std::string sent = SentRaw();
    EXPECT_EQ(sent.rfind("one", 0), 0u) << host::FakeLine::Escaped(sent);
    EXPECT_EQ(sent.find("two"), std::string::npos) << host::FakeLine::Escaped(sent);
    EXPECT_EQ(TextAt(5, 20, 3), "one");  // the local screen has the line, and not the next
    EXPECT_NE(TextAt(1, 21, 3), "two");
    host::ClearPendingSignal();
  }
}

}  // namespace

namespace {

// A screen that starts with FF clears the caller's screen on an xterm-like
// terminal too, where FF is only a line feed; once after the door's own
// clear. A plain caller still gets the FF.
TEST_F(LineWriterTest, AScreensFormFeedClearsOnEveryTerminal) {
  struct Case {
    const char* name;
    bool ansi;
    bool doorClears;  // the door's own clear just before the screen
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"a display after the menu", true, false, "\x1b[2J\x1b[HNew"},
      {"after the door's own clear", true, true, "\x1b[2J\x1b[HNew"},
      {"a plain caller", false, false, "\fNew"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.ansi);
    S().ansiEnabled = c.ansi;
    testsupport::VtScreen vt(24, 80);
    vt.Feed("Old menu\r\nChoose: ");
    Fake().line.TakeSent();
    if (c.doorClears) door::DoorClearScreen();
    {
      door::LineWriter out;
      out.Write("\fNew");
    }
    const std::string sent = Fake().line.TakeSent();
    EXPECT_EQ(host::FakeLine::Escaped(sent), host::FakeLine::Escaped(c.sent));
    if (c.ansi) {
      vt.Feed(sent);
      EXPECT_EQ(vt.Row(1), "New");
      EXPECT_EQ(vt.Row(2), "");
      EXPECT_EQ(vt.Row(3), "");
    }
    EXPECT_EQ(Row(1), "New");  // the local screen takes the FF itself
  }
}

}  // namespace
