// SPDX-License-Identifier: BSD-2-Clause
#include "door_fixture.h"

#include "runtime/session.h"

namespace testsupport {

void DoorTest::SetUp() {
  door::ResetSession();
  fake_ = std::make_unique<host::FakeHost>();
}

// Takes things down in the reverse order of SetUp: the fake host goes first, then the session is
// reset so that nothing carries over to the next test.
void DoorTest::TearDown() {
  fake_.reset();
  door::ResetSession();
}

std::string DoorTest::RowText(int y) const { return host::TheHost().screen.RowText(y); }

std::string DoorTest::Row(int y) const {
  std::string row = RowText(y);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

std::string DoorTest::TextAt(int x, int y, int length) const {
  std::string out;
  // Stops at the right edge: on 80 columns, five characters from column 78 give three.
  for (int i = 0; i < length && x + i <= host::kScreenCols; ++i)
    out += char(host::TheHost().screen.CharAt(x + i, y));
  return out;
}

uint8_t DoorTest::AttrAt(int x, int y) const { return host::TheHost().screen.AttrAt(x, y); }

void DoorTest::MakeRemote(int32_t baud, int16_t comPort) {
  fake_->AttachLine();
  door::DoorSession& s = door::Session();
  s.baudRate = baud;
  s.comPort = comPort;
  s.portOpen = true;
}

void DoorTest::StartSessionNow(int16_t minutes) {
  const host::TimeOfDay now = fake_->clock.Now();
  door::DoorSession& s = door::Session();
  s.sessionStartHour = uint16_t(now.hour);
  s.sessionStartMinute = uint16_t(now.minute);
  s.sessionStartSecond = uint16_t(now.second);
  s.timeLimit = minutes;
}

// Sent and SentRaw empty the same buffer, so bytes returned by one are not seen by the other.
std::string DoorTest::Sent() { return host::FakeLine::Escaped(fake_->line.TakeSent()); }

std::string DoorTest::SentRaw() { return fake_->line.TakeSent(); }

// Catches the halt signal alone; another exception goes on to gtest. When the body returns
// normally, the report of an earlier halt stays in place.
int DoorTest::RunUntilHalt(const std::function<void()>& body, bool runExit) {
  try {
    body();
  } catch (const door::DoorHaltSignal& halt) {
    lastReport_ = halt.report;
    if (runExit) door::DoorExit();
    return halt.exitCode;
  }
  return kNoHalt;
}

void DoorTest::Type(const std::string& keys, int64_t afterMs) { fake_->keyboard.Type(keys, afterMs); }

void DoorTest::TypeExtended(uint8_t scan, int64_t afterMs) { fake_->keyboard.TypeExtended(scan, afterMs); }

}  // namespace testsupport
