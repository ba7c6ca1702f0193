#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
