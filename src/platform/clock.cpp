// SPDX-License-Identifier: BSD-2-Clause
// The system clock, the BIOS tick count and civil dates.
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

#include "platform/host.h"

namespace host {
namespace {

constexpr int64_t kTickNum = 1193182;   // ticks per 65536 seconds
constexpr int64_t kTickDen = 65536000;  // in milliseconds

}  // namespace

int64_t DaysFromCivil(int y, int m, int d) {
  // Counting the year from March puts the leap day last, so it never shifts the months before it.
  y -= m <= 2;
  // Division truncates towards zero, so a negative year is moved down first to land in the right
  // 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468
  // = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days, so the era's last day, 146096, gives year 399 and not
  // 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yoe + era * 400 + (m <= 2));
}

TimeOfDay SystemClock::Now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  ::localtime_r(&ts.tv_sec, &tm);
  TimeOfDay t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays within the minute
  t.hundredths = int(ts.tv_nsec / 10000000);
  return t;
}

int64_t SystemClock::MonotonicMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SystemClock::SleepMs(int ms) {
  // The sysop should see what the pause is for (the ending messages).
  Host& h = TheHost();
  if (h.beforeWait != nullptr) h.beforeWait();
  if (h.renderer != nullptr) h.renderer->Flush(h.screen);
  if (ms <= 0) return;
  // An interrupted sleep resumes with the time left, so a signal does not shorten the pause.
  struct timespec req {
    ms / 1000, long(ms % 1000) * 1000000L
  }, rem{};
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

uint16_t BiosTicks(Clock& clock) {
  int64_t ms = clock.MonotonicMs();
  if (ms < 0) ms = 0;
  // The cast keeps the low 16 bits, so the count wraps to 0 about once an hour.
  return uint16_t(uint64_t(ms) * kTickNum / kTickDen);
}

int MsToNextTick(Clock& clock) { return MsToTickChanges(clock, 1); }

int MsToTickChanges(Clock& clock, int changes) {
  int64_t ms = clock.MonotonicMs();
  if (ms < 0) ms = 0;
  if (changes < 1) changes = 1;
  int64_t next = int64_t(uint64_t(ms) * kTickNum / kTickDen) + changes;
  // Rounded up: counted from 0 ms, tick 1 begins at about 54.9 ms, so this gives 55; at 54 the
  // count would still be 0.
  int64_t at = (next * kTickDen + kTickNum - 1) / kTickNum;  // first ms of that tick
  int64_t wait = at - ms;
  return wait < 1 ? 1 : int(wait);
}

}  // namespace host
