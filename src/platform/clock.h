// SPDX-License-Identifier: BSD-2-Clause
// The clock: time of day, date, the BIOS tick count and pauses. One
// injectable interface, so tests can run a 183-second time-out or a pass over
// midnight in no real time.
#pragma once

#include <cstdint>

namespace host {

struct TimeOfDay {
  int year = 1994, month = 1, day = 1;  // date
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  int32_t SecondsSinceMidnight() const { return hour * 3600 + minute * 60 + second; }
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay Now() = 0;
  // Milliseconds on a monotonic clock; the BIOS ticks derive from it.
  virtual int64_t MonotonicMs() = 0;
  // Pauses; a fake clock just advances.
  virtual void SleepMs(int ms) = 0;
};

// The host's local time and CLOCK_MONOTONIC.
class SystemClock : public Clock {
 public:
  TimeOfDay Now() override;
  int64_t MonotonicMs() override;
  void SleepMs(int ms) override;
};

// Days since 1970-01-01 for a civil date and back (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d);
void CivilFromDays(int64_t z, int& y, int& m, int& d);

// The BIOS tick count's low word: 1193182 / 65536 ticks a second.
uint16_t BiosTicks(Clock& clock);
// Milliseconds until the tick count next changes (at least 1).
int MsToNextTick(Clock& clock);
// Milliseconds until the tick count has changed `changes` more times (at
// least 1): the end of a budget of that many ticks.
int MsToTickChanges(Clock& clock, int changes);

}  // namespace host
