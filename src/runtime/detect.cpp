// SPDX-License-Identifier: BSD-2-Clause
// The ANSI and RIPscript probes. A terminal that prints the probe instead of
// answering has its characters wiped again by the BS, blank, BS groups.
#include "runtime/detect.h"

#include <algorithm>
#include <string>

#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/rewrite.h"
#include "platform/textreader.h"
#include "runtime/console.h"
#include "runtime/input.h"
#include "runtime/port.h"
#include "runtime/probereply.h"
#include "runtime/session.h"

namespace door {

const char* const kTerminalAnswersFile = "Vetemp.trm";

namespace {

const std::string kAnsiProbe = "\x1b[6n\b \b\b \b\b \b\b \b";
const std::string kRipProbe = "\x1b[!\b \b\b \b\b \b";
const std::string kCursorRequest = "\x1b[6n";
// U+00E9 in UTF-8: one column on a terminal that decodes UTF-8, two CP437
// glyphs on one that does not.
const std::string kTwoByteCharacter = "\xc3\xa9";
// The caller's rows: the cursor saved, moved down as far as it goes (a
// cursor move never scrolls), reported, and put back.
const std::string kRowsRequest = "\x1b[s\x1b[255B\x1b[6n\x1b[u";

constexpr uint8_t kEsc = 0x1B;
// Stray bytes after a complete reply (a second report, a line end) are
// taken for this long.
constexpr int kReplyGraceMs = 100;
// The rest of a reply: a second without a byte ends it.
constexpr int kRestSeconds = 1;
// Bytes before a report's ESC that are skipped before it counts as missing.
constexpr int kMaxStrayBytes = 32;

int FirstWaitSeconds() { return Session().baudRate < 2400 ? 6 : 3; }

host::Clock& Clock() { return *host::TheHost().clock; }

// The waits of one exchange of probes. Each has its own length, and all of
// them end at the exchange's deadline however the caller's bytes trickle
// in; the session watch (time limit, inactivity, the sysop's F6, F7, F9 and
// Home) acts in every turn, and carrier loss ends the program.
class ProbeWaits {
 public:
  explicit ProbeWaits(int seconds) : deadline_(Clock().MonotonicMs() + int64_t(seconds) * 1000) {}

  // PortWaitByte's wait: `seconds` counted as changes of the BIOS tick. It
  // sleeps until a byte comes, the tick that spends the budget, the
  // exchange's deadline or the session watch's next turn, whichever is
  // first: a silent terminal costs no wake-up per tick.
  int16_t Ticks(int seconds) {
    int budget = 18 * seconds;
    uint16_t last = host::BiosTicks(Clock());
    for (;;) {
      if (!PortCarrier()) DoorHalt(0, "carrier lost");
      if (PortCharReady()) return PortReadByte();
      const uint16_t now = host::BiosTicks(Clock());
      if (now != last) {
        budget -= uint16_t(now - last);
        last = now;
        if (budget <= 0) return -1;
      }
      int watchMs = 0;
      if (!Turn(&watchMs)) return -1;
      // The watch's turn may have taken the rest of the time (the sysop's
      // keys, the status line): a wait of less than nothing is for ever.
      const int64_t untilDeadline = deadline_ - Clock().MonotonicMs();
      if (untilDeadline <= 0) return -1;
      const int untilSpent = host::MsToTickChanges(Clock(), budget);
      PortWaitInput(int(std::min<int64_t>({untilDeadline, untilSpent, watchMs})));
    }
  }

  // The next byte within `ms` milliseconds.
  int16_t Ms(int ms) {
    const int64_t end = std::min(Clock().MonotonicMs() + ms, deadline_);
    for (;;) {
      if (!PortCarrier()) DoorHalt(0, "carrier lost");
      if (PortCharReady()) return PortReadByte();
      const int64_t left = end - Clock().MonotonicMs();
      int watchMs = 0;
      if (left <= 0 || !Turn(&watchMs)) return -1;
      PortFlush();
      PortWaitInput(int(std::min<int64_t>(left, watchMs)));
    }
  }

 private:
  bool Turn(int* ms) {
    return Clock().MonotonicMs() < deadline_ && DoorWatchSend(watch_, ms);
  }
  int64_t deadline_;
  SendWatch watch_;
};

// Whatever comes within the grace after a reply is part of it.
void SwallowGrace(ProbeWaits& waits) {
  const int64_t end = Clock().MonotonicMs() + kReplyGraceMs;
  for (;;) {
    const int64_t left = end - Clock().MonotonicMs();
    if (left <= 0 || waits.Ms(int(left)) < 0) return;
  }
}

// Takes the rest of a reply whose first byte has come, up to `last`, or to
// the first second without a byte. `last` < 0: a RIP version text, which
// ends at its CR or LF, or at the ESC of the ANSI reply behind it. The byte
// that ended it; -1 when the reply never completed.
int16_t SwallowReply(ProbeWaits& waits, int last) {
  for (;;) {
    const int16_t b = waits.Ticks(kRestSeconds);
    if (b < 0 || b == last) return b;
    if (last < 0 && (b == '\r' || b == '\n' || b == kEsc)) return b;
  }
}

// A cursor position report; bytes before its ESC are skipped. The first
// byte may take `firstSeconds` (the first answer to a write), the others
// the rest of a reply's second. False when none comes, or a broken one.
bool ReadReport(ProbeWaits& waits, int& row, int& column, int firstSeconds = kRestSeconds) {
  CursorReportParser parser;
  for (int stray = 0, wait = firstSeconds; stray <= kMaxStrayBytes; wait = kRestSeconds) {
    const int16_t b = waits.Ticks(wait);
    if (b < 0) return false;
    switch (parser.Feed(uint8_t(b))) {
      case CursorReportParser::Step::kDone:
        row = parser.Row();
        column = parser.Column();
        return true;
      case CursorReportParser::Step::kMore: break;
      case CursorReportParser::Step::kBroken: ++stray; break;
    }
  }
  return false;
}

// The old single probe, for DoorDetectRip alone.
bool Probe(const std::string& probe, int16_t accepted, int last) {
  // A keystroke typed before the probe must not count as its answer.
  while (PortCarrier() && PortCharReady()) PortReadByte();
  DoorWrite(probe);
  ProbeWaits waits(FirstWaitSeconds() + kRestSeconds);
  const int16_t first = waits.Ticks(FirstWaitSeconds());
  if (first != accepted) return false;
  // The rest of the reply (the position report, the version text) is not
  // for the menus.
  if (SwallowReply(waits, last) >= 0) SwallowGrace(waits);
  return true;
}

host::LineDevice* Line() { return host::TheHost().line; }

bool SettlingCharset() {
  return Session().baudRate != 0 && Line() != nullptr &&
         Line()->Charset() == host::LineCharset::kAuto;
}

void Settle(host::LineCharset charset) {
  PortFlush();  // what was written before goes out as it was
  if (Line() != nullptr) Line()->SetCharset(charset);
}

// A count of rows written as decimal, 1 to 255; 0 for anything else.
int RowsIn(const std::string& text) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const int rows = std::stoi(text);
  return rows <= 255 ? rows : 0;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The answers file: a tag line, then one word a line.
const std::string kAnswersTag = "Velmora terminal answers 1";

std::string Flag(bool on) { return on ? "1" : "0"; }

}  // namespace

int16_t PortWaitByte(int seconds) {
  ProbeWaits waits(seconds + 1);
  return waits.Ticks(seconds);
}

namespace {

// What one write of probes asks the caller's terminal.
struct Asked {
  bool rip = false;
  bool ansi = false;
  bool charset = false;  // the `auto` test: where a two-byte character leaves the cursor
  bool rows = false;     // the report from the far corner
  bool grace = false;    // strays after a complete ANSI reply are part of it
};

// A terminal answers in order: a RIP version text, then the ANSI probe's
// report, then the reports of the character test and of the far corner. So
// an ESC as the first answer to a write that asked RIPscript as well says
// that no RIP answer is coming, and the wait ends there.
TerminalAnswers RunProbes(const Asked& asked) {
  while (PortCarrier() && PortCharReady()) PortReadByte();
  if (asked.rip) DoorWrite(kRipProbe);
  if (asked.ansi) DoorWrite(kAnsiProbe);
  // Only the caller's terminal is asked these: the local screen has nothing
  // to learn and must not show the test character.
  std::string extra;
  if (asked.charset) extra += kCursorRequest + kTwoByteCharacter + kCursorRequest;
  if (asked.rows) extra += kRowsRequest;
  RemoteWrite(extra);

  const int first = FirstWaitSeconds();
  // Reports asked with no probe before them are the write's first answer,
  // and have its wait.
  const bool reportsFirst = !asked.rip && !asked.ansi;
  ProbeWaits waits((asked.rip ? first + kRestSeconds : 0) + (asked.ansi ? first + kRestSeconds : 0) +
                   (extra.empty() ? 0 : kRestSeconds) + (reportsFirst ? first : 0));
  TerminalAnswers answers;
  int16_t b = -1;
  if (asked.rip) {
    b = waits.Ticks(first);
    if (b == 'R') {
      answers.rip = true;
      b = SwallowReply(waits, -1);
    }
    if (b != kEsc) b = -1;  // no ANSI reply has begun: it has the ANSI probe's own wait
  }
  bool ansiComplete = true;
  if (asked.ansi) {
    if (b < 0) b = waits.Ticks(first);
    // The rest of a RIP version text's line end.
    while (answers.rip && (b == '\r' || b == '\n')) b = waits.Ticks(first);
    answers.ansi = b == kEsc;
    ansiComplete = answers.ansi && SwallowReply(waits, 'R') == 'R';
    if (ansiComplete && asked.grace && extra.empty()) SwallowGrace(waits);
  }

  const bool answering = !asked.ansi || ansiComplete;
  int moved = -1;  // columns the test character took; -1: never shown on a terminal that answered
  if (asked.charset && answering) {
    int row = 0, before = 0, after = 0;
    if (ReadReport(waits, row, before, reportsFirst ? first : kRestSeconds))
      moved = ReadReport(waits, row, after) ? after - before : 2;
  }
  if (asked.rows && answering && (!asked.charset || moved >= 0)) {
    int rows = 0, column = 0;
    if (ReadReport(waits, rows, column, reportsFirst && !asked.charset ? first : kRestSeconds) &&
        rows >= 1 && rows <= 255) {
      answers.rows = rows;
      Session().reportedRows = rows;
    }
  }

  if (asked.ansi && !answers.ansi && !extra.empty()) {
    // A terminal that printed the requests: each byte is at most one glyph.
    RemoteWrite(Repeat("\b \b", int(extra.size())));
  } else if (moved >= 1 && moved <= 2) {
    RemoteWrite(Repeat("\b", moved) + Repeat(" ", moved) + Repeat("\b", moved));
  }
  if (asked.charset)
    Settle(moved == 1 ? host::LineCharset::kUtf8 : host::LineCharset::kCp437);
  return answers;
}

// Where the caller's rows come from when no probe is needed for them.
int KnownRows() {
  if (Line() != nullptr && Line()->Rows() > 0) return Line()->Rows();
  return RowsIn(host::GetEnv("VELMORA_ROWS"));
}

}  // namespace

bool DoorDetectAnsi() {
  if (Session().baudRate == 0) return true;
  Asked asked;
  asked.ansi = true;
  asked.charset = SettlingCharset();
  asked.grace = true;
  return RunProbes(asked).ansi;
}

bool DoorDetectRip() {
  if (Session().baudRate == 0) return false;
  return Probe(kRipProbe, 'R', -1);
}

TerminalAnswers DoorDetectTerminal(bool ripAllowed) {
  TerminalAnswers answers;
  if (Session().baudRate == 0) {
    answers.ansi = true;
    return answers;
  }
  Asked asked;
  asked.rip = ripAllowed;
  asked.ansi = true;
  asked.charset = SettlingCharset();
  asked.rows = KnownRows() == 0;
  return RunProbes(asked);
}

void DoorDetectCharset() {
  if (!SettlingCharset()) return;
  Asked asked;
  asked.charset = true;
  RunProbes(asked);
}

int DoorCallerRows() {
  if (Session().baudRate == 0) return 25;
  if (const int known = KnownRows(); known > 0) return known;
  return Session().reportedRows > 0 ? Session().reportedRows : 25;
}

void DoorSaveTerminalAnswers(const TerminalAnswers& answers) {
  const host::LineDevice* line = Line();
  const bool utf8 = line != nullptr && line->Charset() == host::LineCharset::kUtf8;
  const std::string text = kAnswersTag + "\r\n" + Flag(answers.rip) + "\r\n" + Flag(answers.ansi) +
                           "\r\n" + (utf8 ? "utf8" : "cp437") + "\r\n" + Session().callerName +
                           "\r\n" + std::to_string(Session().reportedRows) + "\r\n";
  int error = dos::kOk;
  // Losing the file to a crash costs only a new probe: no sync for it.
  dos::RewriteUnsynced(kTerminalAnswersFile, text, &error);
}

bool DoorLoadTerminalAnswers(TerminalAnswers& answers) {
  dos::TextReader reader;
  if (!reader.Open(kTerminalAnswersFile)) return false;
  std::string tag, rip, ansi, charset, caller, rows;
  reader.ReadLine(tag);
  reader.ReadLine(rip);
  reader.ReadLine(ansi);
  reader.ReadLine(charset);
  reader.ReadLine(caller);
  reader.ReadLine(rows);
  auto flag = [](const std::string& s) { return s == "0" || s == "1"; };
  // Another caller's answers (a file left behind by a call that ended in
  // a door) are not this caller's terminal.
  if (tag != kAnswersTag || !flag(rip) || !flag(ansi) ||
      (charset != "utf8" && charset != "cp437") || caller != Session().callerName)
    return false;
  answers.rip = rip == "1";
  answers.ansi = ansi == "1";
  // A file from before the rows were kept has no such line: unknown.
  answers.rows = RowsIn(rows);
  Session().reportedRows = answers.rows;
  if (SettlingCharset())
    Settle(charset == "utf8" ? host::LineCharset::kUtf8 : host::LineCharset::kCp437);
  return true;
}

void DoorRemoveTerminalAnswers() {
  if (!dos::Exists(kTerminalAnswersFile)) return;
  int error = dos::kOk;
  dos::Remove(kTerminalAnswersFile, &error);
}

}  // namespace door
