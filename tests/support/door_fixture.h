// SPDX-License-Identifier: BSD-2-Clause
// A gtest fixture for code that runs inside the door runtime: a fresh
// host::FakeHost (fake clock, keyboard, line, speaker, waiter; no renderer)
// and a fresh door::Session() for every test, with small helpers to read the
// local screen and the caller's bytes back and to run code until it ends the
// program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "doubles/fakes.h"
#include "platform/host.h"
#include "runtime/session.h"

namespace testsupport {

// What RunUntilHalt returns when the code came back without ending the program.
constexpr int kNoHalt = -1;

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  host::FakeHost& Fake() { return *fake_; }
  host::LocalScreen& Screen() { return host::TheHost().screen; }
  door::DoorSession& S() { return door::Session(); }

  // Row y of the local screen (screen coordinates, 1-25): all 80 columns, or
  // with trailing blanks removed.
  std::string RowText(int y) const;
  std::string Row(int y) const;
  // `length` characters of row y from column x.
  std::string TextAt(int x, int y, int length) const;
  uint8_t AttrAt(int x, int y) const;

  // Makes the session remote over the fake line, as if the port had been
  // opened for a caller at `baud`.
  void MakeRemote(int32_t baud = 2400, int16_t comPort = 1);
  // The session starts at the fake clock's time with an hour on the clock,
  // for code that runs the session watch.
  void StartSessionNow(int16_t minutes = 60);
  // The caller's bytes since the last call, escaped (\e for ESC, \xNN for
  // other control bytes), and raw.
  std::string Sent();
  std::string SentRaw();

  // Runs `body`; returns the exit code when it ended the program through
  // DoorHalt (and runs DoorExit as the program's wrapper would, unless
  // `runExit` is false), kNoHalt when it returned normally.
  int RunUntilHalt(const std::function<void()>& body, bool runExit = true);
  // The report of the last halt that RunUntilHalt caught.
  const std::string& LastReport() const { return lastReport_; }

  // Local keys: text typed at the sysop's keyboard after `afterMs`, or an
  // extended key (0 and its scan code).
  void Type(const std::string& keys, int64_t afterMs = 0);
  void TypeExtended(uint8_t scan, int64_t afterMs = 0);

 private:
  std::unique_ptr<host::FakeHost> fake_;
  std::string lastReport_;
};

// PC scan codes of the sysop's keys.
namespace scan {
constexpr uint8_t kAltD = 0x20;
constexpr uint8_t kF1 = 0x3B;
constexpr uint8_t kF6 = 0x40;
constexpr uint8_t kF7 = 0x41;
constexpr uint8_t kF9 = 0x43;
constexpr uint8_t kF10 = 0x44;
constexpr uint8_t kHome = 0x47;
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kLeft = 0x4B;
constexpr uint8_t kRight = 0x4D;
constexpr uint8_t kDown = 0x50;
}  // namespace scan

}  // namespace testsupport
