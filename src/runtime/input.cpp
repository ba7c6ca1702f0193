// SPDX-License-Identifier: BSD-2-Clause
// Key input and the session watch. A wait blocks in the host's waiter until
// a key may be there, the line changes, a signal comes or the next moment the
// watch must act (the end of an inactivity period, the end of the time
// limit); it never spins. The clock is read once per turn so that all the
// checks of a turn agree on the time.
#include "runtime/input.h"

#include <algorithm>
#include <csignal>

#include "platform/host.h"
#include "platform/watch.h"
#include "runtime/console.h"
#include "runtime/port.h"
#include "runtime/session.h"
#include "runtime/status.h"
#include "runtime/sysop.h"

namespace door {
namespace {

constexpr int32_t kSecondsPerDay = 86400;
constexpr int32_t kInactivityPeriod = 60;  // a period ends once more than this has passed
constexpr int kInactivityPeriods = 3;
// Woken this much after a second boundary, so the second has surely turned.
constexpr int kWakeMarginMs = 5;

constexpr uint8_t kScanAltD = 0x20;
constexpr uint8_t kScanF6 = 0x40;
constexpr uint8_t kScanF7 = 0x41;
constexpr uint8_t kScanF9 = 0x43;
constexpr uint8_t kScanF10 = 0x44;
constexpr uint8_t kScanHome = 0x47;

bool Remote() { return Session().baudRate != 0; }

bool LocalKeyWaiting() {
  host::KeyboardSource* k = host::TheHost().keyboard;
  return !Session().heldLocalKeys.empty() || (k && k->KeyWaiting());
}

// The next local key code: one kept from a send's wait first.
int ReadLocalCode() {
  std::string& held = Session().heldLocalKeys;
  if (!held.empty()) {
    const int code = uint8_t(held.front());
    held.erase(0, 1);
    return code;
  }
  host::KeyboardSource* k = host::TheHost().keyboard;
  return k && k->KeyWaiting() ? k->ReadKey() : 0;
}

// A paste into a held line must not grow without bound; keys past this are lost.
constexpr size_t kMaxHeldCodes = 64;

// The sysop's keys that act at once wherever the door waits: F6 and F7 (five
// minutes less or more), F9 (the end) and Home (the status help). False for
// any other scan code.
bool ActOnSysopKey(int scan) {
  DoorSession& s = Session();
  switch (scan) {
    case kScanF6:
      s.timeLimit = int16_t(s.timeLimit - 5);
      DoorStatusLine(false);
      return true;
    case kScanF7:
      s.timeLimit = int16_t(s.timeLimit + 5);
      DoorStatusLine(false);
      return true;
    case kScanF9:
      s.sessionEnding = true;
      DoorHalt(0, "ended by the sysop (F9)");
    case kScanHome:
      s.statusHelpShown = !s.statusHelpShown;
      DoorStatusLine(true);
      return true;
    default:
      return false;
  }
}

// Reads the sysop's keys while a send waits. F6, F7, F9 and Home cannot
// wait for the line; every other key (F10 and Alt+D too, which would send
// into the held line) is kept for the next key wait. False for an F9 that
// can no longer end anything.
bool TakeSysopKeysDuringSend(bool canEnd) {
  host::KeyboardSource* k = host::TheHost().keyboard;
  DoorSession& s = Session();
  while (k != nullptr && k->KeyWaiting()) {
    const int key = k->ReadKey();
    std::string codes(1, char(key));
    if (key == 0) {
      if (!k->KeyWaiting()) continue;  // a stray NUL, as DoorLocalKey drops it
      const int scan = k->ReadKey();
      if (scan == kScanF9 && !canEnd) return false;
      if (ActOnSysopKey(scan)) continue;
      codes += char(scan);
    }
    if (s.heldLocalKeys.size() + codes.size() <= kMaxHeldCodes) s.heldLocalKeys += codes;
  }
  return true;
}

int32_t SessionStartSeconds() {
  const DoorSession& s = Session();
  return int32_t(s.sessionStartHour) * 3600 + int32_t(s.sessionStartMinute) * 60 +
         int32_t(s.sessionStartSecond);
}

int16_t MinutesOnAt(int32_t now) {
  return int16_t(ElapsedSeconds(SessionStartSeconds(), now) / 60);
}

// Milliseconds from `now` (with its hundredths) until `seconds` whole seconds
// have passed since `from`.
int64_t MsUntil(int32_t from, int32_t seconds, const host::TimeOfDay& now) {
  int64_t left = int64_t(seconds) - ElapsedSeconds(from, now.SecondsSinceMidnight());
  return left * 1000 - now.hundredths * 10 + kWakeMarginMs;
}

void WaitAtMost(int64_t ms) {
  int bounded = int(std::clamp<int64_t>(ms, 1, 60000));
  host::TheHost().waiter->Wait(bounded);
  DoorCheckSignals();
}

// ---- Caller escape sequences ----

constexpr uint8_t kEsc = 27;
// Longer than any key a terminal sends; an ESC [ run past it is no key.
constexpr size_t kMaxCallerSequence = 32;

// Received bytes waiting in the ring.
size_t RingCount() {
  const DoorSession& s = Session();
  const size_t size = s.rxBuffer.size();
  return (s.rxHead + size - s.rxTail) % size;
}

// The byte `i` places after the next one in the ring, waiting up to the
// keyboard's ESC delay for it to arrive; -1 when it does not.
int RingByteAt(size_t i) {
  host::Host& h = host::TheHost();
  const int64_t deadline = h.clock->MonotonicMs() + host::kEscDelayMs;
  for (;;) {
    if (RingCount() <= i) ReceiveInterrupt();
    if (RingCount() > i) {
      const DoorSession& s = Session();
      return s.rxBuffer[(s.rxTail + i) % s.rxBuffer.size()];
    }
    const int64_t left = deadline - h.clock->MonotonicMs();
    if (left <= 0 || !PortCarrier()) return -1;
    PortWaitInput(int(left));
  }
}

// Length of the escape sequence at the front of the ring (ESC [ parameters
// and intermediates, then a final byte; ESC O and one byte), or 0 when the
// ESC there stands alone.
size_t CallerSequenceLength() {
  const int second = RingByteAt(1);
  if (second == 'O') {
    const int third = RingByteAt(2);
    return third >= 0x20 && third <= 0x7E ? 3 : 0;
  }
  if (second != '[') return 0;
  for (size_t i = 2; i < kMaxCallerSequence; ++i) {
    const int b = RingByteAt(i);
    if (b >= 0x40 && b <= 0x7E) return i + 1;
    if (b < 0x20 || b > 0x3F) return 0;
  }
  return 0;
}

// Takes a whole escape sequence of the caller's terminal off the front of
// the ring; false when the next byte does not start one (an ESC alone is a key).
bool DropCallerSequence() {
  const DoorSession& s = Session();
  if (s.rxBuffer[s.rxTail] != kEsc) return false;
  const size_t length = CallerSequenceLength();
  for (size_t i = 0; i < length; ++i) PortReadByte();
  return length > 0;
}

[[noreturn]] void EndSession(const std::string& message, bool pause) {
  Session().sessionEnding = true;
  DoorGotoXY(1, 23);
  DoorSetColor(14, 0);
  DoorWriteLine("");
  DoorWriteLine(message);
  if (pause) {
    host::Host& h = host::TheHost();
    if (h.renderer) h.renderer->Flush(h.screen);
    h.clock->SleepMs(1000);
  }
  DoorHalt(0, message);
}

}  // namespace

int32_t ElapsedSeconds(int32_t earlier, int32_t later) {
  return later >= earlier ? later - earlier : later + kSecondsPerDay - earlier;
}

int16_t DoorMinutesOn() { return MinutesOnAt(host::TheHost().clock->Now().SecondsSinceMidnight()); }

namespace {

int32_t lastKeySeconds = -1;

uint8_t KeyTaken(uint8_t key) {
  lastKeySeconds = host::TheHost().clock->Now().SecondsSinceMidnight();
  return key;
}

}  // namespace

int32_t DoorIdleSeconds() {
  const int32_t now = host::TheHost().clock->Now().SecondsSinceMidnight();
  return ElapsedSeconds(lastKeySeconds >= 0 ? lastKeySeconds : SessionStartSeconds(), now);
}

int16_t DoorMinutesLeft() { return int16_t(Session().timeLimit - DoorMinutesOn()); }

bool DoorKeyWaiting() { return LocalKeyWaiting() || (Remote() && PortCharReady()); }

int16_t DoorCallerKey() {
  if (!PortCharReady() || DropCallerSequence()) return -1;
  return PortReadByte();
}

bool DoorKeyPressWaiting() {
  if (LocalKeyWaiting()) return true;
  if (!Remote()) return false;
  while (PortCharReady())
    if (!DropCallerSequence()) return true;
  return false;
}

void DoorEndCarrierLost() { EndSession("Loss of Carrier Detected!  Returning to BBS!", false); }
void DoorEndInactivity() { EndSession("Keyboard input time has expired!", true); }
void DoorEndTimeUp() { EndSession("Sorry, your time has expired!", true); }

void DoorCheckSignals() {
  if (Session().sessionEnding) return;
  int sig = host::PendingSignal();
  if (sig == 0) return;
  host::ClearPendingSignal();  // taken: the waits after it must block again
  if (sig == SIGHUP) DoorEndCarrierLost();
  Session().sessionEnding = true;
  DoorHalt(0, sig == SIGTERM ? "ended by SIGTERM" : "ended by SIGINT");
}

bool DoorLocalKeyWaiting() { return LocalKeyWaiting(); }

bool DoorWatchSend(SendWatch& watch, int* ms) {
  DoorSession& s = Session();
  const bool canEnd = !s.exitDone && !s.sessionEnding;
  if (!TakeSysopKeysDuringSend(canEnd)) return false;
  const host::TimeOfDay now = host::TheHost().clock->Now();
  const int32_t nowSeconds = now.SecondsSinceMidnight();
  if (watch.mark < 0) watch.mark = nowSeconds;
  if (ElapsedSeconds(watch.mark, nowSeconds) > kInactivityPeriod) {
    DoorStatusLine(false);
    watch.mark = nowSeconds;
    if (++watch.periods >= kInactivityPeriods) {
      if (!canEnd) return false;
      DoorEndInactivity();
    }
  }
  if (int16_t(s.timeLimit - MinutesOnAt(nowSeconds)) < 1) {
    if (!canEnd) return false;
    DoorEndTimeUp();
  }
  const int64_t untilPeriod = MsUntil(watch.mark, kInactivityPeriod + 1, now);
  const int64_t untilLimit = MsUntil(SessionStartSeconds(), int32_t(s.timeLimit) * 60, now);
  *ms = int(std::clamp<int64_t>(std::min(untilPeriod, untilLimit), 1, 60000));
  return true;
}

uint8_t DoorLocalKey() {
  if (!LocalKeyWaiting()) return 0;
  int key = ReadLocalCode();
  if (key != 0) return uint8_t(key);
  // A NUL with no scan code after it (a stray byte from a pipe) is dropped.
  if (!LocalKeyWaiting()) return 0;
  const int scan = ReadLocalCode();
  if (scan == kScanAltD) {
    DoorShell();
  } else if (scan == kScanF10) {
    if (!Session().inChat) DoorChat();
  } else {
    ActOnSysopKey(scan);
  }
  return 0;
}

uint8_t DoorGetKey() {
  host::Clock& clock = *host::TheHost().clock;
  for (;;) {
    int32_t mark = clock.Now().SecondsSinceMidnight();
    DoorStatusLine(false);
    int periods = 0;
    if (Remote() && !PortCarrier()) DoorEndCarrierLost();
    for (;;) {
      if (LocalKeyWaiting()) break;
      if (Remote() && PortCharReady()) break;
      // A hang-up wakes the wait, so it ends the session at once rather than
      // after the inactivity time-out.
      if (Remote() && !PortCarrier()) DoorEndCarrierLost();
      host::TimeOfDay now = clock.Now();
      int32_t nowSeconds = now.SecondsSinceMidnight();
      if (ElapsedSeconds(mark, nowSeconds) > kInactivityPeriod) {
        DoorStatusLine(false);
        mark = nowSeconds;
        if (++periods >= kInactivityPeriods) DoorEndInactivity();
      }
      if (int16_t(Session().timeLimit - MinutesOnAt(nowSeconds)) < 1) DoorEndTimeUp();
      // A sysop has just attached to the console socket to control it.
      if (const std::string notice = host::WatchTakeCallerNotice(); !notice.empty()) {
        DoorWriteLine("");
        DoorWriteLine(notice);
      }
      int64_t untilPeriod = MsUntil(mark, kInactivityPeriod + 1, now);
      int64_t untilLimit = MsUntil(SessionStartSeconds(), int32_t(Session().timeLimit) * 60, now);
      WaitAtMost(std::min(untilPeriod, untilLimit));
    }
    if (LocalKeyWaiting()) {
      uint8_t key = DoorLocalKey();
      if (key != 0) return KeyTaken(key);
      continue;  // a sysop key restarts the wait: new mark, count and carrier test
    }
    // The caller's cursor and function keys mean nothing to the door; like
    // the sysop's unused extended keys they restart the wait.
    const int16_t key = DoorCallerKey();
    if (key >= 0) return KeyTaken(uint8_t(key));
  }
}

void DoorReadLine(std::string& line) {
  line.clear();
  for (;;) {
    uint8_t key = DoorGetKey();
    // Telnet clients send DEL for Backspace.
    if (key == 8 || key == 127) {
      if (line.empty()) continue;
      line.pop_back();
      DoorWrite("\b \b");  // a bare BS only moves the cursor on most terminals
    } else if (key == 13) {
      DoorWriteLine("");
      return;
    } else {
      if (line.size() < 255) line += char(key);
      DoorWrite("*");
    }
  }
}

std::string LocalReadLine() {
  host::Host& h = host::TheHost();
  std::string line;
  int32_t mark = h.clock->Now().SecondsSinceMidnight();
  int periods = 0;
  for (;;) {
    if (!LocalKeyWaiting()) {
      host::TimeOfDay now = h.clock->Now();
      if (ElapsedSeconds(mark, now.SecondsSinceMidnight()) > kInactivityPeriod) {
        mark = now.SecondsSinceMidnight();
        if (++periods >= kInactivityPeriods) DoorEndInactivity();
      }
      WaitAtMost(MsUntil(mark, kInactivityPeriod + 1, now));
      continue;
    }
    mark = h.clock->Now().SecondsSinceMidnight();
    periods = 0;
    int key = h.keyboard->ReadKey();
    if (key == 0) {
      if (LocalKeyWaiting()) h.keyboard->ReadKey();  // extended keys do nothing here
    } else if (key == 13 || key == 10) {
      LocalWrite("\r\n");
      return line;
    } else if (key == 8) {
      if (!line.empty()) {
        line.pop_back();
        LocalPutChar(8);
      }
    } else if (key >= 32 && key != 127 && line.size() < 255) {
      line += char(key);
      LocalPutChar(uint8_t(key));
    }
  }
}

}  // namespace door
