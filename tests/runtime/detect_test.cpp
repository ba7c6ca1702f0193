// SPDX-License-Identifier: BSD-2-Clause
// The ANSI and RIPscript probes and PortWaitByte, with a fake line that
// answers in time, late, wrongly, or drops carrier.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "runtime/detect.h"
#include "runtime/port.h"
#include "runtime/probereply.h"
#include "support/door_fixture.h"
#include "support/scratch_dir.h"

namespace {

using testsupport::DoorTest;
using testsupport::kNoHalt;

const std::string kAnsiProbe = "\\e[6n\\x08 \\x08\\x08 \\x08\\x08 \\x08\\x08 \\x08";
const std::string kRipProbe = "\\e[!\\x08 \\x08\\x08 \\x08\\x08 \\x08";

class DetectTest : public DoorTest {
 protected:
  void Remote(int32_t baud) {
    MakeRemote(baud);
    S().ansiEnabled = false;  // the probes' bytes only, no colour sequences
    StartSessionNow();  // the session watch runs in the probes' waits
  }
  int64_t NowMs() { return Fake().clock.MonotonicMs(); }
  std::string Ring() {
    std::string out;
    while (door::PortCharReady()) out += char(door::PortReadByte());
    return out;
  }
};

TEST_F(DetectTest, ALocalSessionAnswersAtOnce) {
  const int64_t start = NowMs();
  EXPECT_TRUE(door::DoorDetectAnsi());
  EXPECT_FALSE(door::DoorDetectRip());
  EXPECT_EQ(NowMs(), start);
  EXPECT_EQ(Sent(), "");
}

TEST_F(DetectTest, RepliesByTimeAndByte) {
  struct Case {
    const char* name;
    bool rip;
    int32_t baud;
    std::string reply;
    int64_t afterMs;
    bool detected;
  };
  const std::vector<Case> cases = {
      {"1200 bit/s, ANSI after 4 s", false, 1200, "\x1b[12;1R", 4000, true},
      {"1200 bit/s, ANSI after 7 s", false, 1200, "\x1b[12;1R", 7000, false},
      {"2400 bit/s, ANSI after 2.5 s", false, 2400, "\x1b[12;1R", 2500, true},
      {"2400 bit/s, ANSI after 3.5 s", false, 2400, "\x1b[12;1R", 3500, false},
      {"ANSI probe answered with a letter", false, 9600, "R", 100, false},
      {"RIP answered with R", true, 2400, "RIPSCRIP015400", 500, true},
      {"RIP answered by an ANSI-only terminal", true, 2400, "\x1b[12;1R", 500, false},
      {"RIP at 300 bit/s after 5 s", true, 300, "RIPSCRIP", 5000, true},
  };
  for (const Case& c : cases) {
    door::ResetSession();
    Remote(c.baud);
    Fake().line.incoming.clear();
    Fake().waiter.ScheduleLineBytes(c.reply, c.afterMs);
    const bool got = c.rip ? door::DoorDetectRip() : door::DoorDetectAnsi();
    EXPECT_EQ(got, c.detected) << c.name;
    EXPECT_EQ(Sent(), c.rip ? kRipProbe : kAnsiProbe) << c.name;
    Fake().clock.Advance(10000);  // past every scheduled reply
    Fake().waiter.Wait(1);
    Ring();
  }
}

// The whole wait, slept in one piece: a silent terminal wakes the door for
// the wait's end, not for each of its 54 or 108 ticks.
TEST_F(DetectTest, NoAnswerCostsTheWholeWait) {
  struct Case { int32_t baud; int64_t minMs, maxMs; };
  // 18 tick changes a second, at 18.2 ticks a second.
  const std::vector<Case> cases = {{2400, 2900, 3000}, {1200, 5850, 6000}, {19200, 2900, 3000}};
  for (const Case& c : cases) {
    door::ResetSession();
    Remote(c.baud);
    const int64_t start = NowMs();
    const int waits = Fake().waiter.waits;
    EXPECT_FALSE(door::DoorDetectAnsi()) << c.baud;
    EXPECT_GE(NowMs() - start, c.minMs) << c.baud;
    EXPECT_LE(NowMs() - start, c.maxMs) << c.baud;
    EXPECT_LE(Fake().waiter.waits - waits, 2) << c.baud;
  }
}

TEST_F(DetectTest, TypedAheadBytesAreThrownAway) {
  Remote(2400);
  Fake().line.Receive("\x1b" "abc");
  EXPECT_FALSE(door::DoorDetectAnsi());
  EXPECT_EQ(Ring(), "");
}

TEST_F(DetectTest, TheRestOfTheReplyIsSwallowedButALaterKeyIsKept) {
  Remote(2400);
  Fake().waiter.ScheduleLineBytes("\x1b[24;80R", 300);
  Fake().waiter.ScheduleLineBytes("q", 300 + 2500);
  EXPECT_TRUE(door::DoorDetectAnsi());
  Fake().clock.Advance(3000);
  Fake().waiter.Wait(1);
  EXPECT_EQ(Ring(), "q");
}

// A complete reply ends the drain after a short grace, instead of a quiet
// second; bytes within the grace are part of the reply, later ones are keys.
TEST_F(DetectTest, ACompleteReplyEndsTheDrainAfterTheGrace) {
  struct Case {
    const char* name;
    bool rip;
    std::string reply;
    std::string stray;  // 50 ms after the reply
    int64_t maxMs;      // from the reply to the probe's return
  };
  const std::vector<Case> cases = {
      {"position report", false, "\x1b[24;80R", "", 160},
      {"position report and a second one", false, "\x1b[24;80R", "\x1b[1;1R", 160},
      {"RIP version text with its line end", true, "RIPSCRIP015400\r", "\n", 160},
      {"a report that never ends: a quiet second", false, "\x1b[24;80", "", 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door::ResetSession();
    Remote(2400);
    Fake().waiter.ScheduleLineBytes(c.reply, 300);
    if (!c.stray.empty()) Fake().waiter.ScheduleLineBytes(c.stray, 350);
    Fake().waiter.ScheduleLineBytes("q", 2000);
    const int64_t start = NowMs();
    EXPECT_TRUE(c.rip ? door::DoorDetectRip() : door::DoorDetectAnsi());
    EXPECT_LE(NowMs() - start - 300, c.maxMs);
    EXPECT_GE(NowMs() - start - 300, 100);
    Fake().clock.Advance(2000);
    Fake().waiter.Wait(1);
    EXPECT_EQ(Ring(), "q");
  }
}

// A stand-in for the caller's terminal: it keeps its cursor column from the
// bytes it is sent (UTF-8 characters as one column, or every byte as one
// CP437 glyph) and answers ESC[6n with a position report at once.
class StandInTerminal : public host::FakeLine {
 public:
  StandInTerminal(bool utf8, bool answers) : utf8_(utf8), answers_(answers) {}
  size_t Write(const uint8_t* data, size_t n) override {
    FakeLine::Write(data, n);
    for (size_t i = 0; i < n; ++i) Take(data[i]);
    return n;
  }
  size_t Read(uint8_t* buf, size_t max) override {
    if (!late_.empty() && host::TheHost().clock->MonotonicMs() >= lateAt_) {
      Receive(late_);
      late_.clear();
    }
    return FakeLine::Read(buf, max);
  }
  int column = 1;
  std::string shown;  // glyph bytes drawn and not wiped
  int64_t answerAfterMs = 0;  // the reports come this long after the request

 private:
  void Take(uint8_t b) {
    if (!seq_.empty() || b == 0x1B) {
      seq_ += char(b);
      if (seq_ == "\x1b[6n") {
        const std::string report = "\x1b[5;" + std::to_string(column) + "R";
        if (answers_ && answerAfterMs == 0) Receive(report);
        if (answers_ && answerAfterMs > 0) {
          if (late_.empty()) lateAt_ = host::TheHost().clock->MonotonicMs() + answerAfterMs;
          late_ += report;
        }
        seq_.clear();
      } else if (seq_.size() > 2 && b >= 0x40) {
        seq_.clear();
      }
    } else if (b == '\b') {
      if (column > 1) --column;
      if (!shown.empty()) shown.pop_back();
    } else if (b == ' ') {
      ++column;
    } else if (b >= 0x80 && utf8_ && (b & 0xC0) == 0x80) {
      // a continuation byte: same column
    } else if (b >= 0x20) {
      ++column;
      shown += char(b);
    }
  }
  bool utf8_, answers_;
  std::string seq_;
  std::string late_;  // reports not yet arrived
  int64_t lateAt_ = 0;
};

// The character test asked on its own is the first answer to its write:
// it has the first answer's wait (3 s, 6 s below 2400 bit/s), as the probes
// have, not only the rest of a reply's second.
TEST_F(DetectTest, TheCharacterTestAloneWaitsAsTheProbesDo) {
  struct Case {
    int32_t baud;
    bool answers;
    int64_t afterMs;
    host::LineCharset chosen;
    // From the request to the settled line; the fake waiter does not see
    // the stand-in's late bytes come, so an answer is taken at the wait's end.
    int64_t minMs, maxMs;
  };
  const Case cases[] = {
      {2400, true, 2000, host::LineCharset::kUtf8, 2000, 3000},
      {1200, true, 5000, host::LineCharset::kUtf8, 5000, 6000},
      {2400, true, 3500, host::LineCharset::kCp437, 2900, 3000},
      {2400, false, 0, host::LineCharset::kCp437, 2900, 3000},
      {1200, false, 0, host::LineCharset::kCp437, 5850, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " bit/s, answer after " + std::to_string(c.afterMs));
    door::ResetSession();
    Remote(c.baud);
    auto owned = std::make_unique<StandInTerminal>(true, c.answers);
    owned->answerAfterMs = c.afterMs;
    auto line = host::MakeCharsetLine(std::move(owned), host::LineCharset::kAuto);
    host::TheHost().line = line.get();
    const int64_t start = NowMs();
    door::DoorDetectCharset();
    EXPECT_EQ(line->Charset(), c.chosen);
    EXPECT_GE(NowMs() - start, c.minMs);
    EXPECT_LE(NowMs() - start, c.maxMs);
    host::TheHost().line = &Fake().line;
  }
}

TEST_F(DetectTest, AutoCharsetAsksTheTerminalAfterTheAnsiProbe) {
  struct Case {
    const char* name;
    bool utf8Terminal;
    bool answersAnsi;
    host::LineCharset chosen;
    int column;  // where the cursor ends
  };
  // The test goes out with the probe; a terminal that answers nothing gets
  // a wipe for every byte of it, as a printing terminal would have shown it.
  const Case cases[] = {
      {"a UTF-8 terminal", true, true, host::LineCharset::kUtf8, 3},
      {"a CP437 terminal", false, true, host::LineCharset::kCp437, 3},
      {"a terminal that does not answer", true, false, host::LineCharset::kCp437, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door::ResetSession();
    Remote(2400);
    auto owned = std::make_unique<StandInTerminal>(c.utf8Terminal, c.answersAnsi);
    StandInTerminal* terminal = owned.get();
    terminal->column = 7;
    auto line = host::MakeCharsetLine(std::move(owned), host::LineCharset::kAuto);
    host::TheHost().line = line.get();
    EXPECT_EQ(door::DoorDetectAnsi(), c.answersAnsi);
    EXPECT_EQ(line->Charset(), c.chosen);
    // The test character is wiped again and the cursor is back where the
    // probe left it; the local screen never saw it.
    EXPECT_EQ(terminal->shown, "");
    EXPECT_EQ(terminal->column, c.column);
    EXPECT_EQ(Row(1).find('\xc3'), std::string::npos);
    // Settled: the chat's probe later asks nothing more.
    terminal->TakeSent();
    door::DoorDetectCharset();
    EXPECT_EQ(terminal->TakeSent(), "");
    host::TheHost().line = &Fake().line;
  }
}

// A door's return on an `auto` line takes the character set the first start
// settled on from the answers file, without asking the terminal.
TEST_F(DetectTest, SavedAnswersSettleAnAutoLineAtADoorsReturn) {
  for (const host::LineCharset settled : {host::LineCharset::kUtf8, host::LineCharset::kCp437}) {
    SCOPED_TRACE(settled == host::LineCharset::kUtf8 ? "utf8" : "cp437");
    testsupport::ScratchDir dir;
    testsupport::ScopedChdir cwd(dir.Path());
    Remote(2400);
    S().callerName = "Ann Caller";
    auto first = host::MakeCharsetLine(std::make_unique<host::FakeLine>(), settled);
    host::TheHost().line = first.get();
    S().reportedRows = 24;  // the far corner's report of the first start
    door::DoorSaveTerminalAnswers({false, true});
    S().reportedRows = 0;

    auto owned = std::make_unique<host::FakeLine>();
    host::FakeLine* wire = owned.get();
    auto back = host::MakeCharsetLine(std::move(owned), host::LineCharset::kAuto);
    host::TheHost().line = back.get();
    door::TerminalAnswers answers;
    EXPECT_TRUE(door::DoorLoadTerminalAnswers(answers));
    EXPECT_FALSE(answers.rip);
    EXPECT_TRUE(answers.ansi);
    EXPECT_EQ(back->Charset(), settled);
    EXPECT_EQ(answers.rows, 24);
    EXPECT_EQ(door::DoorCallerRows(), 24);
    EXPECT_EQ(wire->TakeSent(), "");
    host::TheHost().line = &Fake().line;
  }
}

TEST_F(DetectTest, CarrierLossEndsTheProgramQuietly) {
  struct Case { const char* name; int64_t replyAt; int64_t dropAt; };
  const std::vector<Case> cases = {
      {"during the first wait", -1, 1000},
      {"while swallowing the reply", 200, 700},
  };
  for (const Case& c : cases) {
    door::ResetSession();
    Remote(2400);
    Fake().line.dcd = true;
    if (c.replyAt >= 0) Fake().waiter.ScheduleLineBytes("\x1b[", c.replyAt);
    Fake().waiter.ScheduleCarrierLoss(c.dropAt);
    EXPECT_EQ(RunUntilHalt([] { door::DoorDetectAnsi(); }), 0) << c.name;
    EXPECT_TRUE(LastReport().empty()) << c.name;
  }
}

TEST_F(DetectTest, WaitByteTestsCarrierBeforeTheRing) {
  Remote(2400);
  Fake().line.Receive("x");
  Fake().line.dcd = false;
  EXPECT_EQ(RunUntilHalt([] { door::PortWaitByte(3); }), 0);
}

TEST_F(DetectTest, WaitByteGivesTheByteOrMinusOne) {
  Remote(2400);
  Fake().waiter.ScheduleLineBytes("z", 1500);
  EXPECT_EQ(door::PortWaitByte(2), 'z');
  const int64_t start = NowMs();
  EXPECT_EQ(door::PortWaitByte(1), -1);
  EXPECT_GE(NowMs() - start, 930);
  EXPECT_LE(NowMs() - start, 1000);
}

TEST_F(DetectTest, ALocalKeyDoesNotTurnTheWaitIntoASpin) {
  Remote(2400);
  // A key waiting at the sysop's keyboard the whole time makes every wait
  // of the waiter return at once; the second must still pass.
  Type("k");
  const int64_t start = NowMs();
  EXPECT_EQ(door::PortWaitByte(1), -1);
  EXPECT_GE(NowMs() - start, 930);
}

}  // namespace

namespace {

using testsupport::DoorTest;

// The start-up's probes in one write, and what the answers give.
class StartUpProbesTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Begin();
  }
  void Begin() {
    door::ResetSession();
    MakeRemote(38400);
    S().ansiEnabled = false;
    StartSessionNow();
  }
  int64_t NowMs() { return Fake().clock.MonotonicMs(); }
};

const std::string kOneWrite = "\\e[!\\x08 \\x08\\x08 \\x08\\x08 \\x08\\e[6n\\x08 \\x08\\x08 \\x08\\x08 \\x08\\x08 \\x08"
                              "\\e[s\\e[255B\\e[6n\\e[u";

TEST_F(StartUpProbesTest, OneRoundTripForATerminalThatAnswers) {
  struct Case {
    const char* name;
    std::string reply;  // 40 ms after the write, as one read
    bool rip, ansi;
    int rows;
    int64_t maxMs;  // from the write to the answers
  };
  const std::vector<Case> cases = {
      {"an ANSI terminal of 24 rows", "\x1b[3;1R\x1b[24;1R", false, true, 24, 45},
      {"a RIPscript terminal", "RIPSCRIP015400\x1b[3;1R\x1b[25;1R", true, true, 25, 45},
      {"a RIP version text with its line end", "RIPSCRIP015400\r\n\x1b[3;1R\x1b[50;1R", true, true,
       50, 45},
      // A report too long for any screen still ends, and says nothing of the rows.
      {"an 11-digit row", "\x1b[3;1R\x1b[99999999999;1R", false, true, 0, 45},
      {"no report from the far corner", "\x1b[3;1R", false, true, 0, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    Fake().waiter.ScheduleLineBytes(c.reply, 40);
    const int64_t start = NowMs();
    const door::TerminalAnswers answers = door::DoorDetectTerminal(true);
    EXPECT_EQ(Sent(), kOneWrite);
    EXPECT_EQ(answers.rip, c.rip);
    EXPECT_EQ(answers.ansi, c.ansi);
    EXPECT_EQ(answers.rows, c.rows);
    EXPECT_EQ(door::DoorCallerRows(), c.rows == 0 ? 25 : c.rows);
    EXPECT_LE(NowMs() - start, c.maxMs);
    EXPECT_FALSE(door::PortCharReady());
  }
}

// A terminal that answers nothing keeps the single probes' waits: the RIP
// query's, then the ANSI probe's; a plain terminal that printed the
// requests gets them wiped.
TEST_F(StartUpProbesTest, NoAnswerWaitsAsTheSingleProbesDid) {
  const int64_t start = NowMs();
  const int waits = Fake().waiter.waits;
  const door::TerminalAnswers answers = door::DoorDetectTerminal(true);
  EXPECT_LE(Fake().waiter.waits - waits, 4);  // the two waits' ends, not 108 ticks
  EXPECT_FALSE(answers.ansi);
  EXPECT_FALSE(answers.rip);
  EXPECT_GE(NowMs() - start, 5800);
  EXPECT_LE(NowMs() - start, 6000);
  std::string wipe;
  for (int i = 0; i < 16; ++i) wipe += "\\x08 \\x08";
  EXPECT_EQ(Sent(), kOneWrite + wipe);
}

// The rows need no probe when the line or the door server knows them.
TEST_F(StartUpProbesTest, KnownRowsAreNotAsked) {
  testsupport::ScopedEnv rows("VELMORA_ROWS", "30");
  Fake().waiter.ScheduleLineBytes("\x1b[3;1R", 40);
  EXPECT_TRUE(door::DoorDetectTerminal(false).ansi);
  EXPECT_EQ(Sent(), "\\e[6n\\x08 \\x08\\x08 \\x08\\x08 \\x08\\x08 \\x08");
  EXPECT_EQ(door::DoorCallerRows(), 30);
}

// However the bytes trickle in, the probes end within their waits; the
// sysop's F9 acts inside them.
TEST_F(StartUpProbesTest, TricklingBytesCannotHoldTheProbes) {
  for (int i = 0; i < 200; ++i) Fake().waiter.ScheduleLineBytes(i == 0 ? "R" : "I", 500 * i);
  const int64_t start = NowMs();
  door::DoorDetectTerminal(true);
  EXPECT_LE(NowMs() - start, 9000);
}

TEST_F(StartUpProbesTest, TheSysopsF9EndsTheProbes) {
  for (int i = 0; i < 200; ++i) Fake().waiter.ScheduleLineBytes("\x1b", 500 * i);
  TypeExtended(testsupport::scan::kF9, 2000);
  const int64_t f9 = NowMs() + 2000;
  EXPECT_EQ(RunUntilHalt([] { door::DoorDetectTerminal(true); }), 0);
  EXPECT_LE(NowMs() - f9, 100);
}

}  // namespace

namespace {

TEST(CursorReportParser, ReadsReportsAndRefusesTheRest) {
  using Step = door::CursorReportParser::Step;
  struct Case {
    std::string bytes;
    Step last;
    int row, column;
  };
  const std::vector<Case> cases = {
      {"\x1b[24;80R", Step::kDone, 24, 80},
      {"\x1b[1;1R", Step::kDone, 1, 1},
      {"\x1b[0099;7R", Step::kDone, 99, 7},
      // Numbers are held at their bound: no digits can overflow them.
      {"\x1b[99999999999;1R", Step::kDone, 9999, 1},
      {"\x1b[1;" + std::string(20, '9'), Step::kBroken, 0, 0},  // and a report has a length bound
      {"\x1b[12;\x1b[3;4R", Step::kDone, 3, 4},                // an ESC begins a new one
      {"\x1b[;5R", Step::kBroken, 0, 0},
      {"\x1b[5;R", Step::kBroken, 0, 0},
      {"\x1b[5R", Step::kBroken, 0, 0},
      {"\x1b[5;5;5R", Step::kBroken, 0, 0},
      {"\x1bO", Step::kBroken, 0, 0},
      {"x", Step::kBroken, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::FakeLine::Escaped(c.bytes));
    door::CursorReportParser parser;
    Step step = Step::kMore;
    for (char b : c.bytes) {
      step = parser.Feed(uint8_t(b));
      if (step != Step::kMore) break;
    }
    EXPECT_EQ(step, c.last);
    if (step == Step::kDone) {
      EXPECT_EQ(parser.Row(), c.row);
      EXPECT_EQ(parser.Column(), c.column);
    }
    // Whatever came before, the next report reads whole.
    step = Step::kMore;
    for (char b : std::string("\x1b[3;4R")) step = parser.Feed(uint8_t(b));
    EXPECT_EQ(step, Step::kDone);
    EXPECT_EQ(parser.Row(), 3);
  }
}

}  // namespace
