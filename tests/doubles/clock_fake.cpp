// SPDX-License-Identifier: BSD-2-Clause
// The fake clock of the tests.
#include "doubles/fakes.h"

namespace host {

// Keeps time as a base date and second of day plus the monotonic milliseconds run since that base;
// setting the time or date moves the base.
FakeClock::FakeClock(int hour, int minute, int second) { Set(hour, minute, second); }

TimeOfDay FakeClock::Now() {
  int64_t elapsedMs = monoMs_ - baseMonoMs_;
  int64_t ms = int64_t(baseSeconds_) * 1000 + elapsedMs;
  // Rounds down for negative times too: -1 ms gives day -1 and leaves 86399999 ms.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  ms -= days * 86400000;
  int64_t sec = ms / 1000;
  TimeOfDay t;
  CivilFromDays(DaysFromCivil(year_, month_, day_) + days, t.year, t.month, t.day);
  t.hour = int(sec / 3600);
  t.minute = int(sec / 60 % 60);
  t.second = int(sec % 60);
  t.hundredths = int(ms % 1000 / 10);
  return t;
}

void FakeClock::Set(int hour, int minute, int second) {
  // Read before the base moves, so midnights already passed stay in the date.
  TimeOfDay now = Now();
  year_ = now.year;
  month_ = now.month;
  day_ = now.day;
  baseMonoMs_ = monoMs_;
  baseSeconds_ = hour * 3600 + minute * 60 + second;
}

void FakeClock::SetDate(int year, int month, int day) {
  TimeOfDay now = Now();
  baseMonoMs_ = monoMs_;
  baseSeconds_ = now.SecondsSinceMidnight();
  year_ = year;
  month_ = month;
  day_ = day;
}

}  // namespace host
