// SPDX-License-Identifier: BSD-2-Clause
// File display with its page prompt, the hang-up and the modem strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fakes.h"
#include "runtime/console.h"
#include "runtime/fileshow.h"
#include "support/door_fixture.h"
#include "support/scratch_dir.h"

namespace {

using testsupport::DoorTest;

const std::string kPrompt = "<S>top, <N>onstop, <ENTER> to continue";

std::string Erase() {
  std::string out;
  for (int i = 0; i < 38; ++i) out += "\b \b";
  return out;
}

// `n` lines "L1" ... "Ln", each ended by CR LF.
std::string NumberedFile(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "L" + std::to_string(i) + "\r\n";
  return out;
}

// What the caller gets for lines `from` to `to` of NumberedFile.
std::string Shown(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "L" + std::to_string(i) + "\r\n";
  return out;
}

class FileShowTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    MakeRemote(2400);
    S().ansiEnabled = false;  // plain bytes: no colour sequences around lines
  }
  std::string Show(const std::string& content, bool paging, const std::string& keys = "") {
    dir_.Write("screen.asc", content);
    Fake().line.Receive(keys);
    door::DoorShowFile(dir_ / "screen.asc", paging);
    return SentRaw();
  }
  testsupport::ScratchDir dir_;
};

TEST_F(FileShowTest, PagingAndItsKeys) {
  struct Case { const char* name; int lines; bool paging; std::string keys; std::string sent; };
  const std::vector<Case> cases = {
      {"50 lines pause after 24 and 48", 50, true, "\r\r",
       Shown(1, 24) + kPrompt + Erase() + Shown(25, 48) + kPrompt + Erase() + Shown(49, 50)},
      {"N goes on without pause", 50, true, "N",
       Shown(1, 24) + kPrompt + Erase() + Shown(25, 50)},
      {"n works like N", 50, true, "n", Shown(1, 24) + kPrompt + Erase() + Shown(25, 50)},
      {"S stops and leaves the prompt", 50, true, "S", Shown(1, 24) + kPrompt},
      {"s works like S", 30, true, "s", Shown(1, 24) + kPrompt},
      {"other keys are ignored, not echoed", 30, true, "xq \x1b\r",
       Shown(1, 24) + kPrompt + Erase() + Shown(25, 30)},
      {"exactly 24 lines still end with a prompt", 24, true, "\r", Shown(1, 24) + kPrompt + Erase()},
      {"no paging, no prompt", 50, false, "", Shown(1, 50)},
  };
  for (const Case& c : cases) {
    Fake().line.incoming.clear();
    EXPECT_EQ(host::FakeLine::Escaped(Show(NumberedFile(c.lines), c.paging, c.keys)),
              host::FakeLine::Escaped(c.sent))
        << c.name;
  }
}

// A page fills the caller's screen but the row the prompt takes, wherever
// the door learnt the size; 24 lines when nothing says it.
TEST_F(FileShowTest, APageFitsTheCallersRows) {
  struct Case { const char* name; const char* rowsEnv; int reportedRows; int page; };
  const std::vector<Case> cases = {
      {"unknown", "", 0, 24},
      {"24 rows from the door server", "24", 0, 23},
      {"25 rows", "25", 0, 24},
      {"50 rows from the cursor report", "", 50, 49},
      {"the door server before the report", "24", 50, 23},
      {"one row still shows every line", "1", 0, 1},
      {"a size out of range is no size", "300", 0, 24},
      {"nor is a word", "24x", 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedEnv rows("VELMORA_ROWS", c.rowsEnv, *c.rowsEnv == '\0');
    S().reportedRows = c.reportedRows;
    Fake().line.incoming.clear();
    const std::string sent = Show(NumberedFile(c.page + 2), true, "N");
    EXPECT_EQ(host::FakeLine::Escaped(sent),
              host::FakeLine::Escaped(Shown(1, c.page) + kPrompt + Erase() + Shown(c.page + 1, c.page + 2)));
  }
}

TEST_F(FileShowTest, LinesAndTheEndOfTheFile) {
  const std::string longLine(300, 'w');
  struct Case { const char* name; std::string content; std::string sent; };
  const std::vector<Case> cases = {
      {"a 300-character line shows 255", longLine + "\r\nnext\r\n",
       std::string(255, 'w') + "\r\nnext\r\n"},
      {"nothing after Ctrl-Z", "one\r\ntwo\x1a" "three\r\n", "one\r\ntwo\r\n"},
      {"last line without CR", "one\r\ntwo", "one\r\ntwo\r\n"},
      {"an empty file writes one empty line", "", "\r\n"},
      {"a file of Ctrl-Z alone", "\x1a", "\r\n"},
      {"an empty line in the middle", "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::FakeLine::Escaped(Show(c.content, true)), host::FakeLine::Escaped(c.sent))
        << c.name;
  }
}

TEST_F(FileShowTest, AMissingFileShowsNothing) {
  door::DoorShowFile(dir_ / "none.asc", true);
  door::DoorShowFile(dir_.Path(), true);  // a directory
  EXPECT_EQ(Sent(), "");
}

TEST_F(FileShowTest, ThePromptIsWhiteOnBlackAndTheColourComesBack) {
  S().ansiEnabled = true;
  door::DoorSetColor(3, 1);
  SentRaw();
  const std::string sent = Show(NumberedFile(24), true, "\r");
  const size_t prompt = sent.find(kPrompt);
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_EQ(sent.substr(prompt - 12, 12), "\x1b[0;1;37;40m");
  EXPECT_EQ(sent.substr(prompt + kPrompt.size(), 10), "\x1b[0;36;44m");
}

TEST_F(FileShowTest, CarrierLossAtThePromptEndsTheSession) {
  Fake().waiter.ScheduleCarrierLoss(5000);
  dir_.Write("long.asc", NumberedFile(60));
  EXPECT_EQ(RunUntilHalt([&] { door::DoorShowFile(dir_ / "long.asc", true); }), 0);
}

class HangUpTest : public DoorTest {
 protected:
  void MakeOnline() {
    MakeRemote(2400);
    Fake().line.dtr = true;  // as the port's open left it
  }
  int64_t NowMs() { return Fake().clock.MonotonicMs(); }
};

TEST_F(HangUpTest, ALocalSessionDoesNothing) {
  Fake().AttachLine();
  Fake().line.dtr = true;
  door::DoorHangUp();
  EXPECT_TRUE(Fake().line.dtr);
  EXPECT_EQ(Fake().line.dtrDrops, 0);
}

TEST_F(HangUpTest, AModemThatDropsWithDtrGetsNoCommand) {
  MakeOnline();
  Fake().line.dropCarrierOnDtrLow = true;
  const int64_t start = NowMs();
  door::DoorHangUp();
  EXPECT_EQ(Fake().line.dtrDrops, 1);
  EXPECT_TRUE(Fake().line.dtr);
  EXPECT_EQ(Sent(), "");
  EXPECT_LT(NowMs() - start, 100);
}

TEST_F(HangUpTest, AModemThatStaysOnlineGetsTheHangUpCommand) {
  MakeOnline();
  const int64_t start = NowMs();
  door::DoorHangUp();
  EXPECT_EQ(Sent(), "+++ATH0\\x0D");
  EXPECT_EQ(Fake().line.dtrDrops, 1);
  EXPECT_TRUE(Fake().line.dtr);
  // Two waits of 180 ticks (9.9 s each) and the command's 3.7 s.
  const int64_t took = NowMs() - start;
  EXPECT_GE(took, 2 * 9830 + 3700);
  EXPECT_LE(took, 2 * 9890 + 3700 + 100);
}

TEST_F(HangUpTest, CarrierDroppingDuringTheFirstWaitEndsIt) {
  MakeRemote(2400);
  Fake().waiter.ScheduleCarrierLoss(2000);
  const int64_t start = NowMs();
  door::DoorHangUp();
  EXPECT_EQ(Sent(), "");
  EXPECT_GE(NowMs() - start, 2000);
  EXPECT_LT(NowMs() - start, 2100);
}

// The hang-up's waits on lines whose carrier loss wakes the wait (a socket,
// a pty) and on a modem's DCD, which must be read: the same ends at the same
// times, the first asleep to its end, the second looking once a tick. A
// caller's bytes during the wait are taken, not left to wake it again.
TEST_F(HangUpTest, TheWaitsEndAtTheHangUpOrTheirTicks) {
  struct Case {
    const char* name;
    bool lossWakes;
    int64_t lossAtMs;   // -1: carrier stays up
    int64_t bytesAtMs;  // -1: the caller sends nothing
    int64_t minMs, maxMs;
    bool commandSent;
    int maxWaits;
  };
  const int64_t kStaysUp = 2 * 9830 + 3700;
  const std::vector<Case> cases = {
      {"hang-up event, stays up", true, -1, -1, kStaysUp, kStaysUp + 200, true, 4},
      {"hang-up event, drops at 2 s", true, 2000, -1, 2000, 2000, false, 2},
      {"hang-up event, drops after the command", true, 15000, -1, 15000, 15000, true, 4},
      {"hang-up event, caller types", true, -1, 1000, kStaysUp, kStaysUp + 200, true, 6},
      {"modem DCD, stays up", false, -1, -1, kStaysUp, kStaysUp + 200, true, 400},
      {"modem DCD, drops at 2 s", false, 2000, -1, 2000, 2060, false, 40},
      {"modem DCD, caller types", false, -1, 1000, kStaysUp, kStaysUp + 200, true, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeOnline();
    Fake().line.dcd = true;
    Fake().line.carrierLossWakes = c.lossWakes;
    if (c.lossAtMs >= 0) Fake().waiter.ScheduleCarrierLoss(c.lossAtMs);
    if (c.bytesAtMs >= 0) Fake().waiter.ScheduleLineBytes("quit\r", c.bytesAtMs);
    const int waitsBefore = Fake().waiter.waits;
    const int64_t start = NowMs();
    door::DoorHangUp();
    const int64_t took = NowMs() - start;
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    EXPECT_EQ(Sent().find("ATH0") != std::string::npos, c.commandSent);
    EXPECT_LE(Fake().waiter.waits - waitsBefore, c.maxWaits);
    EXPECT_TRUE(Fake().line.incoming.empty());
  }
}

TEST_F(HangUpTest, ModemStringNotation) {
  struct Case { std::string text; std::string sent; int64_t ms; };
  const std::vector<Case> cases = {
      {"~~~+++~~~ATH0^M", "+++ATH0\r", 6 * 500 + 14 * 50},
      {"AT^", "AT", 3 * 50},
      {"^[[0m", "\x1b[0m", 4 * 50},
      {"~", "", 550},
      {"", "", 0},
  };
  MakeRemote(2400);
  for (const Case& c : cases) {
    const int64_t start = NowMs();
    door::SendModemString(c.text);
    EXPECT_EQ(SentRaw(), c.sent) << c.text;
    EXPECT_EQ(NowMs() - start, c.ms) << c.text;
  }
}

}  // namespace
