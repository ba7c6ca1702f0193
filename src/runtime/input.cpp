// Key input and the session watch. A wait blocks in the host's waiter until
// a key may be there, the line changes, a signal comes or the next moment the
// watch must act (the end of an inactivity period, the end of the time
// limit); it never spins. The clock is read once per turn so that all the
// checks of a turn agree on the time.
#include "runtime/input.h"

#include <algorithm>
#include <csignal>

#include "platform/host.h"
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
  return k && k->KeyWaiting();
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
  DoorHalt(0);
}

}  // namespace

int32_t ElapsedSeconds(int32_t earlier, int32_t later) {
  return later >= earlier ? later - earlier : later + kSecondsPerDay - earlier;
}

int16_t DoorMinutesOn() { return MinutesOnAt(host::TheHost().clock->Now().SecondsSinceMidnight()); }

int16_t DoorMinutesLeft() { return int16_t(Session().timeLimit - DoorMinutesOn()); }

bool DoorKeyWaiting() { return LocalKeyWaiting() || (Remote() && PortCharReady()); }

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
  DoorHalt(0);
}

uint8_t DoorLocalKey() {
  host::KeyboardSource* keyboard = host::TheHost().keyboard;
  if (!keyboard || !keyboard->KeyWaiting()) return 0;
  int key = keyboard->ReadKey();
  if (key != 0) return uint8_t(key);
  // A NUL with no scan code after it (a stray byte from a pipe) is dropped.
  if (!keyboard->KeyWaiting()) return 0;
  DoorSession& s = Session();
  switch (keyboard->ReadKey()) {
    case kScanAltD:
      DoorShell();
      break;
    case kScanF6:
      s.timeLimit = int16_t(s.timeLimit - 5);
      DoorStatusLine(false);
      break;
    case kScanF7:
      s.timeLimit = int16_t(s.timeLimit + 5);
      DoorStatusLine(false);
      break;
    case kScanF9:
      s.sessionEnding = true;
      DoorHalt(0);
    case kScanF10:
      if (!s.inChat) DoorChat();
      break;
    case kScanHome:
      s.statusHelpShown = !s.statusHelpShown;
      DoorStatusLine(true);
      break;
    default:
      break;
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
      int64_t untilPeriod = MsUntil(mark, kInactivityPeriod + 1, now);
      int64_t untilLimit = MsUntil(SessionStartSeconds(), int32_t(Session().timeLimit) * 60, now);
      WaitAtMost(std::min(untilPeriod, untilLimit));
    }
    if (LocalKeyWaiting()) {
      uint8_t key = DoorLocalKey();
      if (key != 0) return key;
      continue;  // a sysop key restarts the wait: new mark, count and carrier test
    }
    return uint8_t(PortReadByte());
  }
}

void DoorReadLine(std::string& line) {
  line.clear();
  for (;;) {
    uint8_t key = DoorGetKey();
    if (key == 8) {
      if (line.empty()) continue;
      line.pop_back();
      DoorWrite("\b");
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
