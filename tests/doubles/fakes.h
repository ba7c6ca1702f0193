// SPDX-License-Identifier: BSD-2-Clause
// The test doubles of the host layer: a clock that moves only when told, a
// keyboard and a line the test feeds, a waiter that advances the fake clock,
// a silent speaker, and the whole fake host. Tests, fuzz targets and
// benchmarks link them; the programs never do.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/line.h"

namespace host {

// A clock for tests: starts at the given time and date, moves only when told
// to or when the program sleeps or waits.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int hour = 12, int minute = 0, int second = 0);
  TimeOfDay Now() override;
  int64_t MonotonicMs() override { return monoMs_; }
  void SleepMs(int ms) override { Advance(ms); }
  void Advance(int64_t ms) { monoMs_ += ms; }
  void Set(int hour, int minute, int second);
  void SetDate(int year, int month, int day);

 private:
  int64_t monoMs_ = 1000000;  // arbitrary non-zero start
  int64_t baseMonoMs_ = 1000000;
  int32_t baseSeconds_ = 12 * 3600;
  int year_ = 1994, month_ = 3, day_ = 5;
};

// A line for tests: the test controls received bytes, CTS, DCD and the
// transmitter, and reads back exactly the bytes the caller would get.
class FakeLine : public LineDevice {
 public:
  size_t Read(uint8_t* buf, size_t max) override;
  size_t Write(const uint8_t* data, size_t n) override;
  bool Carrier() override { return dcd; }
  bool Cts() override { return cts; }
  bool TransmitterReady() override { return txReady; }
  void SetDtr(bool on) override;
  void SetRts(bool on) override { rts = on; }
  void SetDivisor(uint16_t d) override { divisor = d; }
  void SetLineControl(uint8_t l) override { lcr = l; }
  int PollFd() override { return -1; }
  bool CoalescesOutput() const override { return coalesces; }
  bool CarrierLossWakes() const override { return carrierLossWakes; }

  // Test side.
  void Receive(const std::string& bytes) {
    for (char c : bytes) incoming.push_back(uint8_t(c));
  }
  std::string TakeSent() {
    std::string s;
    s.swap(sent);
    return s;
  }
  // Sent bytes with control bytes as \xNN and ESC as \e, for readable asserts.
  static std::string Escaped(const std::string& bytes);

  std::deque<uint8_t> incoming;
  std::string sent;
  bool dcd = true, cts = true, txReady = true, dtr = false, rts = false;
  bool dropCarrierOnDtrLow = false;  // a modem that hangs up when DTR drops
  // Lets the port layer gather output as it does for a real line (so a test
  // sees what reaches the caller only at the hand-overs).
  bool coalesces = false;
  // The fake waiter stops at a scheduled carrier loss, as a socket's hang-up
  // ends a poll; false plays a modem whose DCD must be looked at.
  bool carrierLossWakes = true;
  int dtrDrops = 0;
  uint16_t divisor = 0;
  uint8_t lcr = 0;
};

class FakeSpeaker : public Speaker {
 public:
  void Tone(int hz) override {
    hzNow = hz;
    ++tones;
  }
  void Off() override {
    hzNow = 0;
    ++offs;
  }
  int hzNow = 0, tones = 0, offs = 0;
};

// A keyboard for tests: keys become available at given fake-clock times.
class FakeKeyboard : public KeyboardSource {
 public:
  explicit FakeKeyboard(Clock* clock) : clock_(clock) {}
  // Queues key codes (an extended key is "\0" followed by its scan code)
  // that become available `afterMs` from now.
  void Type(const std::string& codes, int64_t afterMs = 0);
  void TypeExtended(uint8_t scan, int64_t afterMs = 0);
  bool KeyWaiting() override;
  int ReadKey() override;
  int PollFd() override { return -1; }
  // Fake-clock time of the next queued key, or -1.
  int64_t NextKeyAt() const;

 private:
  struct Pending {
    int64_t at;
    uint8_t code;
  };
  Clock* clock_;
  std::deque<Pending> queue_;
};

// Advances the fake clock: to the next scheduled key or line byte, or by
// `maxMs`, whichever comes first, and never by less than 1 ms; returns at
// once when a key or a line byte is already there. Line events wait until a
// fake line is the host's line.
class FakeWaiter : public Waiter {
 public:
  void Wait(int maxMs) override;
  void WaitWritable(int maxMs) override;
  // Line bytes scheduled for later fake-clock times (probe answers).
  void ScheduleLineBytes(const std::string& bytes, int64_t afterMs);
  void ScheduleCarrierLoss(int64_t afterMs);
  int waits = 0;

 private:
  struct Event {
    int64_t at;
    std::string bytes;
    bool dropCarrier;
  };
  void Schedule(Event e, int64_t afterMs);
  void Deliver();
  bool InputReady();
  void AdvanceTowards(int maxMs);
  std::deque<Event> events_;
};

// Installs fakes (clock, keyboard, speaker, waiter, no renderer, no line
// until AttachLine) into TheHost() and resets the screen; for tests. The
// host as it was comes back when the object goes away.
struct FakeHost {
  FakeHost();
  ~FakeHost();
  FakeClock clock;
  FakeKeyboard keyboard{&clock};
  FakeLine line;
  FakeSpeaker speaker;
  FakeWaiter waiter;
  // Makes the fake line the caller's line (remote session tests).
  void AttachLine() { TheHost().line = &line; }

 private:
  std::unique_ptr<Host> previous_;
};

}  // namespace host
