// SPDX-License-Identifier: BSD-2-Clause
#include "doubles/fakes.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(BiosTicks, CountAt1193182Per65536Seconds) {
  struct Case {
    int64_t ms;
    uint16_t ticks;
  } cases[] = {
      {1000000, 18206},  // what a fake clock starts at
      {1000000 + 1000, 18224},
      {65536000, uint16_t(1193182 & 0xFFFF)},
      {3600000, uint16_t(65543 & 0xFFFF)},  // one hour wraps the low word
  };
  for (const Case& c : cases) {
    host::FakeClock clock;
    clock.Advance(c.ms - clock.MonotonicMs());
    EXPECT_EQ(host::BiosTicks(clock), c.ticks) << c.ms;
  }
}

TEST(BiosTicks, MsToNextTickLandsOnTheChange) {
  host::FakeClock clock;
  for (int step = 0; step < 200; ++step) {
    uint16_t t = host::BiosTicks(clock);
    int wait = host::MsToNextTick(clock);
    ASSERT_GE(wait, 1);
    ASSERT_LE(wait, 55);
    clock.Advance(wait - 1);
    ASSERT_EQ(host::BiosTicks(clock), t) << step;
    clock.Advance(1);
    ASSERT_EQ(host::BiosTicks(clock), uint16_t(t + 1)) << step;
    clock.Advance(step % 7);  // start the next step off the boundary
  }
}

TEST(BiosTicks, About180StepsIn9Point9Seconds) {
  host::FakeClock clock;
  uint16_t start = host::BiosTicks(clock);
  clock.Advance(9900);
  int steps = uint16_t(host::BiosTicks(clock) - start);
  EXPECT_GE(steps, 179);
  EXPECT_LE(steps, 181);
}

TEST(FakeClock, PassesMidnightAndMonthEnds) {
  struct Case {
    int y, mo, d, h, mi, s;
    int64_t advanceMs;
    host::TimeOfDay want;
  } cases[] = {
      {1994, 3, 5, 23, 59, 30, 45000, {1994, 3, 6, 0, 0, 15, 0}},
      {1999, 12, 31, 23, 59, 59, 1500, {2000, 1, 1, 0, 0, 0, 50}},
      {2000, 2, 28, 12, 0, 0, 86400000, {2000, 2, 29, 12, 0, 0, 0}},
      {1900 + 100, 3, 1, 0, 0, 0, -1000, {2000, 2, 29, 23, 59, 59, 0}},
  };
  for (const Case& c : cases) {
    host::FakeClock clock(c.h, c.mi, c.s);
    clock.SetDate(c.y, c.mo, c.d);
    clock.Advance(c.advanceMs);
    host::TimeOfDay t = clock.Now();
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second, t.hundredths}),
              (std::vector<int>{c.want.year, c.want.month, c.want.day, c.want.hour, c.want.minute,
                                c.want.second, c.want.hundredths}))
        << c.y << "-" << c.mo << "-" << c.d;
  }
}

TEST(FakeClock, SetMovesTheTimeOfDayOnly) {
  host::FakeClock clock(8, 30, 0);
  EXPECT_EQ(clock.Now().SecondsSinceMidnight(), 8 * 3600 + 30 * 60);
  int64_t mono = clock.MonotonicMs();
  clock.SleepMs(2500);
  EXPECT_EQ(clock.MonotonicMs(), mono + 2500);
  EXPECT_EQ(clock.Now().second, 2);
  clock.Set(23, 0, 0);
  EXPECT_EQ(clock.MonotonicMs(), mono + 2500);
  EXPECT_EQ(clock.Now().hour, 23);
  EXPECT_EQ(clock.Now().day, 5);
}

TEST(SystemClock, GivesAPlausibleTime) {
  host::SystemClock clock;
  host::TimeOfDay t = clock.Now();
  EXPECT_GE(t.year, 2000);
  EXPECT_LT(t.SecondsSinceMidnight(), 86400);
  int64_t a = clock.MonotonicMs();
  EXPECT_GE(clock.MonotonicMs(), a);
}

}  // namespace
