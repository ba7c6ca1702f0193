// SPDX-License-Identifier: BSD-2-Clause
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/screen.h"
#include "support/vt_screen.h"

namespace {

// A renderer writing into a pipe, and a terminal emulator reading it.
class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    renderer = std::make_unique<host::TerminalRenderer>(fds[1]);
  }
  void TearDown() override {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::string Drain() {
    std::string out;
    char buf[65536];
    ssize_t r;
    while ((r = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(r));
    vt.Feed(out);
    return out;
  }
  void Text(int x, int y, const std::string& s, uint8_t attr) {
    for (size_t i = 0; i < s.size(); ++i) {
      screen.memory[host::LocalScreen::Offset(x + int(i), y)] = uint8_t(s[i]);
      screen.memory[host::LocalScreen::Offset(x + int(i), y) + 1] = attr;
    }
    ++screen.generation;
  }
  int fds[2];
  host::LocalScreen screen;
  std::unique_ptr<host::TerminalRenderer> renderer;
  testsupport::VtScreen vt;
};

TEST_F(RendererTest, DrawsGlyphsAndColoursAsThePcShowsThem) {
  Text(1, 1, "Hello \xfe\xcd\xb0", 0x07);
  Text(1, 24, "Sysop", 0x70);
  Text(10, 5, "Y", 0x0E);
  Text(11, 5, "W", 0x1F);
  Text(12, 5, "r", 0x84);  // blink bit
  screen.cursorX = 3;
  screen.cursorY = 7;
  renderer->Flush(screen);
  std::string out = Drain();
  EXPECT_EQ(vt.Row(1), "Hello \u25a0\u2550\u2591");
  EXPECT_EQ(vt.Row(24), "Sysop");
  struct Cell {
    int x, y, fg, bg;
  } cells[] = {
      {1, 1, 7, 0}, {1, 24, 0, 7}, {10, 5, 11, 0}, {11, 5, 15, 4}, {12, 5, 1, 0}, {40, 20, 7, 0},
  };
  for (const Cell& c : cells) {
    EXPECT_EQ(vt.Fg(c.x, c.y), c.fg) << c.x << "," << c.y;
    EXPECT_EQ(vt.Bg(c.x, c.y), c.bg) << c.x << "," << c.y;
  }
  EXPECT_NE(out.find("\x1b[0;5;31;40m"), std::string::npos);  // blink shown as blinking
  EXPECT_EQ(vt.CursorX(), 3);
  EXPECT_EQ(vt.CursorY(), 7);
  EXPECT_TRUE(vt.CursorVisible());
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);  // never the alternate screen
}

TEST_F(RendererTest, SendsOnlyWhatChanged) {
  renderer->Flush(screen);
  Drain();
  renderer->Flush(screen);
  EXPECT_EQ(Drain(), "");  // nothing changed: nothing written

  Text(40, 12, "Z", 0x07);
  renderer->Flush(screen);
  std::string out = Drain();
  EXPECT_NE(out.find('Z'), std::string::npos);
  EXPECT_LT(out.size(), 40u);
  EXPECT_EQ(vt.Row(12), std::string(39, ' ') + "Z");

  screen.cursorVisible = false;
  renderer->Flush(screen);
  EXPECT_EQ(Drain(), "\x1b[?25l");
  EXPECT_FALSE(vt.CursorVisible());

  renderer->Invalidate();  // someone else drew on the terminal
  renderer->Flush(screen);
  EXPECT_GT(Drain().size(), 2000u);
}

TEST_F(RendererTest, RingsBellsAndFinishesBelowThePicture) {
  screen.bellCount = 2;  // a start-up error rings before anything was drawn
  renderer->Flush(screen);
  Drain();
  EXPECT_EQ(vt.Bells(), 2);
  renderer->Flush(screen);
  Drain();
  screen.bellCount += 2;
  renderer->Flush(screen);
  Drain();
  EXPECT_EQ(vt.Bells(), 4);

  Text(1, 3, "\xfe ERROR: Config file name not specified on command line!", 0x07);
  screen.cursorVisible = false;
  screen.attribute = 0x1E;
  renderer->Finish(screen);
  std::string out = Drain();
  EXPECT_EQ(vt.Row(3), "\u25a0 ERROR: Config file name not specified on command line!");
  EXPECT_EQ(vt.CursorY(), 4);
  EXPECT_EQ(vt.CursorX(), 1);
  EXPECT_TRUE(vt.CursorVisible());
  EXPECT_NE(out.rfind("\x1b[0m"), std::string::npos);
  EXPECT_GT(out.rfind("\x1b[0m"), out.rfind("\x1b[0;"));  // colours reset last
  renderer->Finish(screen);
  EXPECT_EQ(Drain(), "");  // a second end adds nothing
}

TEST_F(RendererTest, ShortGapsAreRewrittenNotJumped) {
  renderer->Flush(screen);
  Drain();
  Text(1, 2, "ab  cd        ef", 0x07);
  renderer->Flush(screen);
  std::string out = Drain();
  EXPECT_EQ(vt.Row(2), "ab  cd        ef");
  EXPECT_NE(out.find("ab  cd"), std::string::npos);
  EXPECT_NE(out.find("\x1b[2;15Hef"), std::string::npos);
}

TEST_F(RendererTest, AWindowChangeRedrawsTheWholeConsole) {
  host::InstallSignalHandlers();
  Text(1, 1, "Menu", 0x07);
  renderer->Flush(screen);
  Drain();
  ::raise(SIGWINCH);
  EXPECT_EQ(host::PendingSignal(), 0);  // nothing to end: the picture is only drawn again
  renderer->Flush(screen);
  testsupport::VtScreen fresh;
  const std::string out = Drain();
  fresh.Feed(out);
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  EXPECT_EQ(fresh.Row(1), "Menu");
  renderer->Flush(screen);
  EXPECT_EQ(Drain(), "");  // once per change
}

// The renderer on a pseudo-terminal of a given size, as the sysop's window.
class SizedTerminal {
 public:
  SizedTerminal(int rows, int cols) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master_);
    ::unlockpt(master_);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    struct termios t;
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~SizedTerminal() {
    ::close(slave_);
    ::close(master_);
  }
  int Fd() const { return slave_; }
  std::string Read() {
    std::string out;
    char buf[65536];
    ssize_t r;
    while ((r = ::read(master_, buf, sizeof buf)) > 0) out.append(buf, size_t(r));
    return out;
  }

 private:
  int master_ = -1, slave_ = -1;
};

TEST(RendererSize, ASmallTerminalGetsTheTopOfThePictureAndAWarning) {
  struct Case {
    int rows, cols;
    int warningRow;  // 0: none
    const char* row5;
    const char* row24;
  } cases[] = {
      {25, 80, 0,
       "left"
       "                                                  ABCDEFGHIJ",
       "Status one"},
      {24, 80, 24,
       "left"
       "                                                  ABCDEFGHIJ",
       nullptr},
      {30, 60, 26,
       "left"
       "                                                  ABCDEF",
       "Status one"},
      {20, 40, 20, "left", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    SizedTerminal term(c.rows, c.cols);
    host::TerminalRenderer renderer(term.Fd());
    host::LocalScreen screen;
    auto text = [&](int x, int y, const std::string& s) {
      for (size_t i = 0; i < s.size(); ++i)
        screen.memory[host::LocalScreen::Offset(x + int(i), y)] = uint8_t(s[i]);
      ++screen.generation;
    };
    text(1, 5, "left");
    text(55, 5, "ABCDEFGHIJ");
    text(1, 6, "next");
    text(1, 24, "Status one");
    text(1, 25, "Status two");
    screen.cursorX = 70;
    screen.cursorY = 25;
    renderer.Flush(screen);
    testsupport::VtScreen vt(c.rows, c.cols);
    vt.Feed(term.Read());
    EXPECT_EQ(vt.Row(5), c.row5);
    EXPECT_EQ(vt.Row(6), "next");  // nothing spilled over from the row above
    for (int y = 1; y <= c.rows; ++y) {
      const bool warning =
          vt.Row(y).find("is smaller than the console's 80x25") != std::string::npos ||
          (c.cols < 60 && vt.Row(y).rfind("Terminal " + std::to_string(c.cols), 0) == 0);
      EXPECT_EQ(warning, y == c.warningRow) << y << ": " << vt.Row(y);
    }
    if (c.row24 != nullptr) {
      EXPECT_EQ(vt.Row(24), c.row24);
    }
    EXPECT_LE(vt.CursorX(), c.cols);
    EXPECT_LT(vt.CursorY(), c.warningRow == 0 ? c.rows + 1 : c.warningRow);

    // What the door leaves behind is its picture, without the warning.
    renderer.Finish(screen);
    vt.Feed(term.Read());
    for (int y = 1; y <= c.rows; ++y)
      EXPECT_EQ(vt.Row(y).find("smaller than"), std::string::npos) << y;
  }
}

TEST(Cp437, GlyphTable) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "},      {0x01, "\u263a"}, {0x07, "\u2022"}, {0x1b, "\u2190"}, {'A', "A"},
      {0x7f, "\u2302"}, {0x80, "\u00c7"}, {0xb3, "\u2502"}, {0xcd, "\u2550"}, {0xdb, "\u2588"},
      {0xe1, "\u00df"}, {0xfe, "\u25a0"}, {0xff, "\u00a0"},
  };
  for (const Case& c : cases) EXPECT_STREQ(host::Cp437ToUtf8(c.byte), c.utf8) << int(c.byte);
  // Every byte is exactly one character on the terminal.
  for (int b = 0; b < 256; ++b) {
    std::string g = host::Cp437ToUtf8(uint8_t(b));
    ASSERT_FALSE(g.empty()) << b;
    size_t want = uint8_t(g[0]) < 0x80   ? 1
                  : uint8_t(g[0]) < 0xE0 ? 2
                  : uint8_t(g[0]) < 0xF0 ? 3
                                         : 4;
    EXPECT_EQ(g.size(), want) << b;
    if (b >= 32 && b < 127) {
      EXPECT_EQ(g, std::string(1, char(b)));
    }
  }
}

}  // namespace
