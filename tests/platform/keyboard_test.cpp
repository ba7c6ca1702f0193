// SPDX-License-Identifier: BSD-2-Clause
#include "doubles/fakes.h"
#include "platform/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/host.h"

namespace {

// Keys as text: an extended key is "<xx>" with its scan code in hex.
std::string Decode(const std::string& bytes, bool timeoutAtEnd = true) {
  host::KeyDecoder d;
  for (char c : bytes) d.Feed(uint8_t(c));
  if (timeoutAtEnd) d.Timeout();
  std::string out;
  while (d.HasKey()) {
    int k = d.Take();
    if (k == 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", d.Take());
      out += hex;
    } else {
      out.push_back(char(k));
    }
  }
  return out;
}

TEST(KeyDecoder, TerminalSequencesBecomePcKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string keys;
  } cases[] = {
      {"plain text", "abc", "abc"},
      {"Enter", "\r", "\r"},
      {"^J stays LF", "\n", "\n"},
      {"DEL is BS", "\x7f", "\b"},
      {"BS", "\b", "\b"},
      {"NUL is Ctrl+2, never a bare prefix", std::string("\0D", 2), "<03>D"},
      {"lone ESC", "\x1b", "\x1b"},
      {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", "<3B><3C><3D><3E>"},
      {"VT220 F1-F5", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", "<3B><3C><3D><3E><3F>"},
      {"F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", "<40><41><42><43><44>"},
      {"F11 F12", "\x1b[23~\x1b[24~", "<85><86>"},
      {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "<3B><3C><3D><3E><3F>"},
      {"xterm modified F1", "\x1b[1;2P", "<3B>"},
      {"rxvt modified F6", "\x1b[17^\x1b[17$", "<40><40>"},
      {"Home variants", "\x1b[H\x1b[1~\x1b[7~\x1bOH", "<47><47><47><47>"},
      {"End variants", "\x1b[F\x1b[4~\x1b[8~\x1bOF", "<4F><4F><4F><4F>"},
      {"arrows CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", "<48><50><4D><4B>"},
      {"arrows SS3", "\x1bOA\x1bOB\x1bOC\x1bOD", "<48><50><4D><4B>"},
      {"ctrl arrow", "\x1b[1;5C", "<4D>"},
      {"rxvt shifted arrows", "\x1b[a\x1bOd", "<48><4B>"},
      {"ins del pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "<52><53><49><51>"},
      {"shift tab", "\x1b[Z", "<0F>"},
      {"Alt+D",
       "\x1b"
       "d",
       "<20>"},
      {"Alt+Shift+D",
       "\x1b"
       "D",
       "<20>"},
      {"Alt+A Q Z M",
       "\x1b"
       "a\x1bq\x1bz\x1bm",
       "<1E><10><2C><32>"},
      {"Alt+O alone", "\x1bO", "<18>"},
      {"ESC [ alone", "\x1b[", "\x1b["},
      {"ESC then digit",
       "\x1b"
       "5",
       "\x1b"
       "5"},
      {"ESC ESC then F1", "\x1b\x1b[11~", "\x1b<3B>"},
      {"ESC then Enter", "\x1b\r", "\x1b\r"},
      {"keypad Enter and digits", "\x1bOM\x1bOq\x1bOy", "\r19"},
      {"unknown CSI swallowed", "\x1b[99~x", "x"},
      {"position report swallowed", "\x1b[12;1Rx", "x"},
      {"private mode swallowed", "\x1b[?1049hx", "x"},
      {"unknown SS3 swallowed", "\x1bOzx", "x"},
      {"unknown console key swallowed", "\x1b[[Zx", "x"},
      {"control byte ends a broken sequence", "\x1b[1\ry", "\ry"},
      {"runaway sequence dropped", "\x1b[" + std::string(40, '1') + "~z", "z"},
      {"unfinished at the delay dropped", "\x1b[1;", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoder, TerminalTextInUtf8BecomesCp437) {
  struct Case {
    std::string bytes;
    std::string keys;
  } cases[] = {
      {"caf\xc3\xa9", "caf\x82"},                // é
      {"\xc3\xa4\xc3\x9f", "\x84\xe1"},          // ä ß
      {"\xe2\x96\x91\xe2\x95\x90", "\xb0\xcd"},  // ░ ═
      {"\xe2\x82\xac!", "!"},                    // € has no PC glyph: dropped
      {"\xc3x", "x"},                            // broken sequence dropped
      {"\xc3\x1b[A", std::string("\0\x48", 2)},
  };
  for (const Case& c : cases) {
    host::KeyDecoder d;
    d.SetUtf8(true);
    for (char ch : c.bytes) d.Feed(uint8_t(ch));
    d.Timeout();
    std::string got;
    while (d.HasKey()) got.push_back(char(d.Take()));
    EXPECT_EQ(got, c.keys) << testing::PrintToString(c.bytes);
  }
  // Without UTF-8 (a pipe or file) every byte is a key as it stands.
  EXPECT_EQ(Decode("\xc3\xa9\x82"), "\xc3\xa9\x82");
}

TEST(KeyDecoder, HoldsAnEscUntilTheSequenceOrTheDelayDecides) {
  host::KeyDecoder d;
  d.Feed(27);
  EXPECT_TRUE(d.Pending());
  EXPECT_FALSE(d.HasKey());
  d.Feed('[');
  d.Feed('1');
  EXPECT_FALSE(d.HasKey());
  d.Feed('1');
  d.Feed('~');
  EXPECT_FALSE(d.Pending());
  ASSERT_TRUE(d.HasKey());
  EXPECT_EQ(d.Take(), 0);
  EXPECT_EQ(d.Take(), 0x3B);
  EXPECT_TRUE(d.Empty());
  EXPECT_EQ(d.Take(), 0);  // nothing there
}

class PipeKeyboard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds), 0); }
  void TearDown() override {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void Send(const std::string& s) {
    ASSERT_EQ(::write(fds[1], s.data(), s.size()), ssize_t(s.size()));
  }
  void CloseWriter() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2];
};

TEST_F(PipeKeyboard, BytesAreKeysAndTheEndIsFinal) {
  host::StdinKeyboard kb(fds[0]);
  EXPECT_FALSE(kb.KeyWaiting());
  EXPECT_EQ(kb.PollFd(), fds[0]);
  Send("Sysop\r\x1b[A\x1b");
  CloseWriter();
  std::string got;
  while (kb.KeyWaiting()) got.push_back(char(kb.ReadKey()));
  EXPECT_EQ(got, std::string("Sysop\r\0\x48\x1b", 9));  // the ESC at the end is the ESC key
  EXPECT_EQ(kb.PollFd(), -1);
  EXPECT_FALSE(kb.KeyWaiting());
  EXPECT_EQ(kb.TimeoutMs(), -1);
}

TEST_F(PipeKeyboard, HeldEscWaitsForTheDelayOnTheClock) {
  host::FakeHost fake;
  host::StdinKeyboard kb(fds[0]);
  Send("\x1b");
  EXPECT_FALSE(kb.KeyWaiting());
  EXPECT_EQ(kb.TimeoutMs(), host::kEscDelayMs);
  fake.clock.Advance(host::kEscDelayMs - 1);
  EXPECT_FALSE(kb.KeyWaiting());
  EXPECT_EQ(kb.TimeoutMs(), 1);
  Send("O");  // more of the sequence: the delay starts again
  EXPECT_FALSE(kb.KeyWaiting());
  EXPECT_EQ(kb.TimeoutMs(), host::kEscDelayMs);
  Send("P");
  ASSERT_TRUE(kb.KeyWaiting());
  EXPECT_EQ(kb.ReadKey(), 0);
  EXPECT_EQ(kb.ReadKey(), 0x3B);
  EXPECT_EQ(kb.TimeoutMs(), -1);

  Send("\x1b");
  EXPECT_FALSE(kb.KeyWaiting());
  fake.clock.Advance(host::kEscDelayMs);
  ASSERT_TRUE(kb.KeyWaiting());
  EXPECT_EQ(kb.ReadKey(), 27);
}

TEST_F(PipeKeyboard, PollWaiterWakesForAKeyAndForTheEscDelay) {
  host::Host& h = host::TheHost();
  host::Host saved = h;
  host::SystemClock clock;
  host::StdinKeyboard kb(fds[0]);
  h.clock = &clock;
  h.keyboard = &kb;
  h.line = nullptr;
  h.renderer = nullptr;
  host::PollWaiter waiter;
  Send("k");
  waiter.Wait(-1);
  EXPECT_TRUE(kb.KeyWaiting());
  EXPECT_EQ(kb.ReadKey(), 'k');
  Send("\x1b");
  // Without a bound from the held ESC this would block for ever.
  while (!kb.KeyWaiting()) waiter.Wait(-1);
  EXPECT_EQ(kb.ReadKey(), 27);
  CloseWriter();
  waiter.Wait(10);  // sees the end; the pipe then leaves the poll set
  EXPECT_EQ(kb.PollFd(), -1);
  h = saved;
}

}  // namespace
