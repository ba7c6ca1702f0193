// The ANSI and RIPscript probes. A terminal that prints the probe instead of
// answering has its characters wiped again by the BS, blank, BS groups.
#include "runtime/detect.h"

#include <string>

#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/rewrite.h"
#include "platform/textreader.h"
#include "runtime/console.h"
#include "runtime/input.h"
#include "runtime/port.h"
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

// Stray bytes after a complete reply (a second report, a line end) are
// taken for this long.
constexpr int kReplyGraceMs = 100;

int FirstWaitSeconds() { return Session().baudRate < 2400 ? 6 : 3; }

// The next received byte within `ms` milliseconds, or -1. Carrier loss
// ends the program as in PortWaitByte.
int16_t WaitByteMs(int ms) {
  host::Host& h = host::TheHost();
  const int64_t deadline = h.clock->MonotonicMs() + ms;
  for (;;) {
    if (!PortCarrier()) DoorHalt(0, "carrier lost");
    if (PortCharReady()) return PortReadByte();
    const int64_t left = deadline - h.clock->MonotonicMs();
    if (left <= 0) return -1;
    PortFlush();
    PortWaitInput(int(left));
  }
}

// Whatever comes within the grace after a reply is part of it.
void SwallowGrace() {
  host::Clock& clock = *host::TheHost().clock;
  const int64_t end = clock.MonotonicMs() + kReplyGraceMs;
  for (;;) {
    const int64_t left = end - clock.MonotonicMs();
    if (left <= 0 || WaitByteMs(int(left)) < 0) return;
  }
}

// Takes the rest of a reply whose first byte has come: up to `last` (the
// reply is complete) and the grace after it; a reply that never completes
// ends at the first second without a byte. `last` < 0: the end of a RIP
// version text, its CR or LF.
void SwallowReply(int last) {
  while (PortCarrier()) {
    const int16_t b = PortWaitByte(1);
    if (b < 0) return;
    if (b == last || (last < 0 && (b == '\r' || b == '\n'))) {
      SwallowGrace();
      return;
    }
  }
}

bool Probe(const std::string& probe, int16_t accepted, int last) {
  // A keystroke typed before the probe must not count as its answer.
  while (PortCarrier() && PortCharReady()) PortReadByte();
  DoorWrite(probe);
  const int16_t first = PortWaitByte(FirstWaitSeconds());
  if (first != accepted) return false;
  // The rest of the reply (the position report, the version text) is not
  // for the menus.
  SwallowReply(last);
  return true;
}

// The column of the cursor position report that answers a request just
// sent, or -1 when none comes. Bytes before the report's ESC are dropped.
int ReadCursorColumn() {
  int16_t b = PortWaitByte(FirstWaitSeconds());
  while (b >= 0 && b != 0x1B) b = WaitByteMs(kReplyGraceMs);
  if (b < 0 || PortWaitByte(1) != '[') return -1;
  int row = 0, column = 0;
  int* field = &row;
  for (int length = 0; length < 16; ++length) {
    b = PortWaitByte(1);
    if (b >= '0' && b <= '9') {
      *field = *field * 10 + (b - '0');
    } else if (b == ';' && field == &row) {
      field = &column;
    } else {
      return b == 'R' && field == &column ? column : -1;
    }
  }
  return -1;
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
  host::Clock& clock = *host::TheHost().clock;
  int budget = 18 * seconds;
  uint16_t last = host::BiosTicks(clock);
  for (;;) {
    if (!PortCarrier()) DoorHalt(0, "carrier lost");
    if (PortCharReady()) return PortReadByte();
    const uint16_t now = host::BiosTicks(clock);
    if (now != last) {
      budget -= uint16_t(now - last);
      last = now;
      if (budget <= 0) return -1;
    }
    PortWaitTick();
  }
}

bool DoorDetectAnsi() {
  if (Session().baudRate == 0) return true;
  const bool ansi = Probe(kAnsiProbe, 0x1B, 'R');
  if (SettlingCharset()) {
    if (ansi)
      DoorDetectCharset();
    else
      Settle(host::LineCharset::kCp437);
  }
  return ansi;
}

bool DoorDetectRip() {
  if (Session().baudRate == 0) return false;
  return Probe(kRipProbe, 'R', -1);
}

void DoorDetectCharset() {
  if (!SettlingCharset()) return;
  while (PortCarrier() && PortCharReady()) PortReadByte();
  // Only the caller's terminal is asked: the local screen has nothing to
  // learn and must not show the test character.
  RemoteWrite(kCursorRequest);
  const int before = ReadCursorColumn();
  if (before < 0) {
    Settle(host::LineCharset::kCp437);
    return;
  }
  RemoteWrite(kTwoByteCharacter + kCursorRequest);
  const int after = ReadCursorColumn();
  // No answer: the character took at most two columns either way.
  const int moved = after < 0 ? 2 : after - before;
  if (moved >= 1 && moved <= 2)
    RemoteWrite(Repeat("\b", moved) + Repeat(" ", moved) + Repeat("\b", moved));
  SwallowGrace();
  Settle(moved == 1 ? host::LineCharset::kUtf8 : host::LineCharset::kCp437);
}

void DoorSaveTerminalAnswers(const TerminalAnswers& answers) {
  const host::LineDevice* line = Line();
  const bool utf8 = line != nullptr && line->Charset() == host::LineCharset::kUtf8;
  const std::string text = kAnswersTag + "\r\n" + Flag(answers.rip) + "\r\n" + Flag(answers.ansi) +
                           "\r\n" + (utf8 ? "utf8" : "cp437") + "\r\n" + Session().callerName +
                           "\r\n";
  int error = dos::kOk;
  // Losing the file to a crash costs only a new probe: no sync for it.
  dos::RewriteUnsynced(kTerminalAnswersFile, text, &error);
}

bool DoorLoadTerminalAnswers(TerminalAnswers& answers) {
  dos::TextReader reader;
  if (!reader.Open(kTerminalAnswersFile)) return false;
  std::string tag, rip, ansi, charset, caller;
  reader.ReadLine(tag);
  reader.ReadLine(rip);
  reader.ReadLine(ansi);
  reader.ReadLine(charset);
  reader.ReadLine(caller);
  auto flag = [](const std::string& s) { return s == "0" || s == "1"; };
  // Another caller's answers (a file left behind by a call that ended in
  // a door) are not this caller's terminal.
  if (tag != kAnswersTag || !flag(rip) || !flag(ansi) ||
      (charset != "utf8" && charset != "cp437") || caller != Session().callerName)
    return false;
  answers.rip = rip == "1";
  answers.ansi = ansi == "1";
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
