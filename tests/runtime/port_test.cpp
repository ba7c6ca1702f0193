// SPDX-License-Identifier: BSD-2-Clause
// The port layer over the fake line: UART values, the ring, XON/XOFF, the
// send budget, DTR and RTS, the screen rectangles and the choice of line.
#include "runtime/port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/telnet.h"
#include "runtime/input.h"
#include "support/door_fixture.h"

namespace {

using testsupport::DoorTest;
namespace scan = testsupport::scan;

constexpr int64_t kTickMicros = 54925;  // one BIOS tick

class PortTest : public DoorTest {
 protected:
  void OpenRemote(int16_t port = 1) {
    const host::TimeOfDay now = Fake().clock.Now();
    S().sessionStartHour = uint16_t(now.hour);
    S().sessionStartMinute = uint16_t(now.minute);
    S().sessionStartSecond = uint16_t(now.second);
    Screen() = host::LocalScreen();
    Screen().SetWindow(1, 1, 80, 23);  // as DoorStart leaves it
    Fake().AttachLine();
    S().baudRate = 2400;
    S().comPort = port;
    door::PortOpen(port);
  }
  int64_t NowMs() { return Fake().clock.MonotonicMs(); }
  std::string Ring() {
    std::string out;
    while (door::PortCharReady()) out += char(door::PortReadByte());
    return out;
  }
};

TEST(PortValues, DivisorFromRate) {
  struct Case { int32_t rate; uint16_t divisor; };
  const std::vector<Case> cases = {
      {2400, 48}, {115200, 1}, {300, 384}, {19200, 6}, {38400, 3}, {1200, 96},
      // Only the low 16 bits are kept: a damaged negative rate still gives a
      // value, never a fault.
      {-2400, 0xFFD0}, {230400, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(door::PortDivisorFor(c.rate), c.divisor) << c.rate;
}

TEST(PortValues, LineControlByte) {
  struct Case { int data, parity, stop, lcr; };
  const std::vector<Case> cases = {
      {8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {7, 2, 2, 0x0E}, {5, 0, 1, 0x00}, {8, 1, 2, 0x1F},
      {9, 0, 1, -1},   {4, 0, 1, -1},   {8, 3, 1, -1},   {8, -1, 1, -1},  {8, 0, 0, -1},
      {8, 0, 3, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(door::PortLineControlFor(c.data, c.parity, c.stop), c.lcr)
        << c.data << "," << c.parity << "," << c.stop;
  }
}

TEST_F(PortTest, RateAndFormatReachTheDeviceOnlyWhenValid) {
  OpenRemote();
  door::PortConfigure(2400, 8, 0, 1);
  EXPECT_EQ(Fake().line.divisor, 48);
  EXPECT_EQ(Fake().line.lcr, 0x03);

  door::PortSetRate(0);
  door::PortSetLineFormat(9, 0, 1);
  EXPECT_EQ(Fake().line.divisor, 48);
  EXPECT_EQ(Fake().line.lcr, 0x03);

  door::PortClose();
  door::PortConfigure(300, 7, 1, 1);  // closed: nothing
  EXPECT_EQ(Fake().line.divisor, 48);
}

TEST_F(PortTest, OpenComputesTheInterruptRouting) {
  struct Case { int16_t port, irq; uint16_t base, vector, mask, pic, second; };
  const std::vector<Case> cases = {
      {1, 0, 0x3F8, 0x0C, 0x10, 0x20, 0}, {2, 0, 0x2F8, 0x0B, 0x08, 0x20, 0},
      {3, 0, 0x3E8, 0x0C, 0x10, 0x20, 0}, {4, 0, 0x2E8, 0x0B, 0x08, 0x20, 0},
      {2, 5, 0x2F8, 0x0D, 0x20, 0x20, 0}, {2, 10, 0x2F8, 0x72, 0x04, 0xA0, 1},
      {1, 7, 0x3F8, 0x0F, 0x80, 0x20, 0}, {1, 15, 0x3F8, 0x77, 0x80, 0xA0, 1},
  };
  for (const Case& c : cases) {
    door::ResetSession();
    S().nonstandardIrq = c.irq;
    OpenRemote(c.port);
    EXPECT_TRUE(S().portOpen);
    EXPECT_EQ(S().portBase, c.base) << c.port << "/" << c.irq;
    EXPECT_EQ(S().irqVector, c.vector) << c.port << "/" << c.irq;
    EXPECT_EQ(S().irqMask, c.mask) << c.port << "/" << c.irq;
    EXPECT_EQ(S().picBase, c.pic) << c.port << "/" << c.irq;
    EXPECT_EQ(S().usesSecondPic, c.second) << c.port << "/" << c.irq;
  }
}

TEST_F(PortTest, OpenIgnoresBadPortsAndASecondOpen) {
  Fake().AttachLine();
  for (int port : {0, 5, -1}) {
    door::PortOpen(port);
    EXPECT_FALSE(S().portOpen) << port;
    EXPECT_FALSE(Fake().line.dtr) << port;
  }
  door::PortOpen(1);
  S().nonstandardIrq = 10;
  door::PortOpen(2);
  EXPECT_EQ(S().portBase, 0x3F8);
  EXPECT_EQ(S().picBase, 0x20);
}

TEST_F(PortTest, OpenRaisesDtrAndRtsAndCloseDropsOnlyRts) {
  S().rxHead = 7;
  S().rxTail = 3;
  OpenRemote();
  EXPECT_TRUE(Fake().line.dtr);
  EXPECT_TRUE(Fake().line.rts);
  EXPECT_EQ(S().rxHead, 0);
  EXPECT_EQ(S().rxTail, 0);

  door::PortClose();
  EXPECT_FALSE(S().portOpen);
  EXPECT_FALSE(Fake().line.rts);
  EXPECT_TRUE(Fake().line.dtr);

  Fake().line.rts = true;
  door::PortClose();  // already closed
  EXPECT_TRUE(Fake().line.rts);
}

TEST_F(PortTest, XoffEndsTheHandlerPassAndTheNextByteReleasesIt) {
  OpenRemote();
  Fake().line.Receive("A\x13" "B");
  door::ReceiveInterrupt();
  EXPECT_TRUE(S().xoffReceived);
  EXPECT_EQ(S().rxHead, 1);
  EXPECT_EQ(S().rxBuffer[0], 'A');

  door::ReceiveInterrupt();
  EXPECT_FALSE(S().xoffReceived);
  EXPECT_EQ(Ring(), "AB");
}

TEST_F(PortTest, FlowControlBytesNeverReachTheRing) {
  struct Case { std::string in; std::string ring; bool xoff; };
  const std::vector<Case> cases = {
      {"\x13", "", true},
      {"\x13\x11", "", false},
      {"\x11\x13", "", true},
      {"x\x13\x13y\x11z", "xyz", false},
      {"\x13\x13\x13", "", true},
  };
  for (const Case& c : cases) {
    door::ResetSession();
    OpenRemote();
    Fake().line.Receive(c.in);
    for (size_t i = 0; i < c.in.size(); ++i) door::ReceiveInterrupt();
    EXPECT_EQ(S().xoffReceived, c.xoff) << testing::PrintToString(c.in);
    EXPECT_EQ(Ring(), c.ring) << testing::PrintToString(c.in);
  }
}

TEST_F(PortTest, WithoutXonXoffTheBytesAreData) {
  OpenRemote();
  S().xonXoffEnabled = false;
  Fake().line.Receive("\x13\x11");
  EXPECT_EQ(Ring(), "\x13\x11");
  EXPECT_FALSE(S().xoffReceived);
}

TEST_F(PortTest, AFullRingKeeps1023BytesAndDropsTheRest) {
  OpenRemote();
  std::string flood;
  for (int i = 0; i < 1100; ++i) flood += char('a' + i % 26);
  Fake().line.Receive(flood);
  door::ReceiveInterrupt();
  const std::string got = Ring();
  EXPECT_EQ(got, flood.substr(0, 1023));
  EXPECT_EQ(door::PortReadByte(), -1);
  EXPECT_FALSE(door::PortCharReady());
}

TEST_F(PortTest, TheRingWrapsAfterSlot1023) {
  OpenRemote();
  std::string all;
  for (int round = 0; round < 4; ++round) {
    std::string chunk(256, char('0' + round));
    Fake().line.Receive(chunk);
    all += Ring();
  }
  EXPECT_EQ(all.size(), 1024u);
  EXPECT_EQ(S().rxHead, 0);
  EXPECT_EQ(S().rxTail, 0);
  Fake().line.Receive("W");
  EXPECT_TRUE(door::PortCharReady());
  EXPECT_EQ(S().rxBuffer[0], 'W');
  EXPECT_EQ(door::PortReadByte(), 'W');
}

TEST_F(PortTest, ATenMegabyteFloodStaysBounded) {
  OpenRemote();
  for (int i = 0; i < 10 * 1024; ++i) {
    Fake().line.Receive(std::string(1024, 'f'));
    door::ReceiveInterrupt();
  }
  EXPECT_TRUE(Fake().line.incoming.empty());
  EXPECT_EQ(Ring().size(), 1023u);
}

TEST_F(PortTest, SendRaisesDtrAndRtsBeforeEveryByte) {
  OpenRemote();
  door::PortSetDtr(false);
  EXPECT_FALSE(Fake().line.dtr);
  door::PortSendByte('x');
  EXPECT_TRUE(Fake().line.dtr);
  EXPECT_TRUE(Fake().line.rts);
  EXPECT_EQ(Sent(), "x");
}

// A line that takes nothing for a whole budget holds the node no longer:
// the session ends as on carrier loss after one budget for the whole run,
// not one for each byte.
TEST_F(PortTest, ALineThatTakesNothingForTheBudgetEndsTheSession) {
  struct Case {
    const char* name;
    bool cts, txReady;
  };
  const Case cases[] = {{"NoCts", false, true}, {"TransmitterBusy", true, false}};
  for (const Case& c : cases) {
    door::ResetSession();
    OpenRemote();
    Fake().line.cts = c.cts;
    Fake().line.txReady = c.txReady;
    const int64_t start = NowMs();
    EXPECT_EQ(RunUntilHalt([] { door::PortSendBytes(reinterpret_cast<const uint8_t*>("abc"), 3); }),
              0)
        << c.name;
    // 2160 ticks: about 118.6 seconds.
    EXPECT_GE(NowMs() - start, 2159 * kTickMicros / 1000) << c.name;
    EXPECT_LE(NowMs() - start, 2161 * kTickMicros / 1000) << c.name;
    EXPECT_EQ(Sent(), "") << c.name;
    EXPECT_EQ(Row(22), "Loss of Carrier Detected!  Returning to BBS!") << c.name;
  }
}

// A blocked send waits for the line, not for every BIOS tick: it wakes for
// the session watch (at most once a minute here), not 2160 times.
TEST_F(PortTest, ABlockedSendWakesForTheLineNotForEveryTick) {
  OpenRemote();
  Fake().line.txReady = false;
  const int waits = Fake().waiter.waits;
  RunUntilHalt([] { door::PortSendByte('a'); });
  EXPECT_LE(Fake().waiter.waits - waits, 4);
}

TEST_F(PortTest, XoffHoldsSendingUntilAnotherByteComes) {
  OpenRemote();
  Fake().line.Receive("\x13");
  Fake().waiter.ScheduleLineBytes("q", 150000);  // within the inactivity limit
  const int64_t start = NowMs();
  door::PortSendByte('a');
  EXPECT_EQ(Sent(), "a");
  EXPECT_GE(NowMs() - start, 150000);
  EXPECT_FALSE(S().xoffReceived);
  EXPECT_EQ(Ring(), "q");
}

TEST_F(PortTest, XonEndsTheHoldWithoutEnteringTheRing) {
  OpenRemote();
  Fake().line.Receive("\x13");
  Fake().waiter.ScheduleLineBytes("\x11", 1000);
  door::PortSendBytes(reinterpret_cast<const uint8_t*>("hi"), 2);
  EXPECT_EQ(Sent(), "hi");
  EXPECT_EQ(Ring(), "");
}

TEST_F(PortTest, CarrierLossEndsTheHold) {
  OpenRemote();
  Fake().line.Receive("\x13");
  Fake().waiter.ScheduleCarrierLoss(4000);
  const int64_t start = NowMs();
  door::PortSendByte('a');
  EXPECT_GE(NowMs() - start, 4000);
  EXPECT_LT(NowMs() - start, 5000);
  EXPECT_TRUE(S().xoffReceived);
}

// Bytes the device delivered in one read after XON or XOFF are taken at
// once, as the UART's next interrupt would take them: no wait sleeps on them.
TEST_F(PortTest, BytesAfterFlowControlInOneReadAreNotLeftWaiting) {
  OpenRemote();
  Fake().line.Receive("\x13\x11\x13\x11X");
  EXPECT_TRUE(door::PortCharReady());
  EXPECT_EQ(door::PortReadByte(), 'X');
  EXPECT_FALSE(S().xoffReceived);

  Fake().line.Receive(
      "\x13"
      "ab");
  EXPECT_EQ(Ring(), "ab");
}

// While a send waits, the session watch goes on: the time limit and the
// inactivity periods bind and the sysop's keys act, so neither XOFF and
// silence nor a caller who does not read keeps the node. The ending's
// message does not wait for the held line.
TEST_F(PortTest, TheSessionWatchBindsWhileASendWaits) {
  struct Case {
    const char* name;
    bool xoff;      // held by XOFF; else the transmitter takes nothing
    int16_t limit;  // minutes
    uint8_t scan;   // a sysop key 10 s into the wait, or 0
    int64_t endsAfterMs;
    const char* message;  // the ending's message; empty for none
  };
  const Case cases[] = {
      {"XoffAtTheTimeLimit", true, 2, 0, 120000, "Sorry, your time has expired!"},
      {"XoffAtTheInactivityLimit", true, 60, 0, 183000, "Keyboard input time has expired!"},
      {"NotReadingAtTheTimeLimit", false, 1, 0, 60000, "Sorry, your time has expired!"},
      {"F9InAHold", true, 60, scan::kF9, 10000, ""},
      {"F6InAHoldUsesTheTimeUp", true, 5, scan::kF6, 10000, "Sorry, your time has expired!"},
      {"F7InAHoldGivesMore", true, 2, scan::kF7, 183000, "Keyboard input time has expired!"},
  };
  for (const Case& c : cases) {
    door::ResetSession();
    OpenRemote();
    S().timeLimit = c.limit;
    if (c.xoff) Fake().line.Receive("\x13");
    Fake().line.txReady = c.xoff;
    if (c.scan != 0) TypeExtended(c.scan, 10000);
    const int64_t start = NowMs();
    EXPECT_EQ(
        RunUntilHalt([] { door::PortSendBytes(reinterpret_cast<const uint8_t*>("screen"), 6); }), 0)
        << c.name;
    const int64_t took = NowMs() - start;
    EXPECT_GE(took, c.endsAfterMs) << c.name;
    // Within a second of the limit, the ending's pause of a second on top.
    EXPECT_LE(took, c.endsAfterMs + 2000) << c.name;
    EXPECT_EQ(Row(22), c.message) << c.name;
    EXPECT_EQ(Sent().find("screen"), std::string::npos) << c.name;
  }
}

TEST_F(PortTest, SysopKeysTypedDuringAHoldWaitForTheNextKeyWait) {
  OpenRemote();
  Fake().line.Receive("\x13");
  Type("a", 1000);
  TypeExtended(scan::kLeft, 1000);  // no action: kept whole, then swallowed
  TypeExtended(scan::kF7, 1000);    // acts at once
  Type("b", 1000);
  Fake().waiter.ScheduleLineBytes("\x11", 5000);
  door::PortSendByte('x');
  EXPECT_EQ(Sent(), "x");
  EXPECT_EQ(S().timeLimit, 65);
  EXPECT_TRUE(door::DoorKeyWaiting());
  EXPECT_EQ(door::DoorGetKey(), 'a');
  EXPECT_EQ(door::DoorGetKey(), 'b');
  EXPECT_FALSE(door::DoorKeyWaiting());
}

// Output gathered for a real line: a send that ends the session hands the
// ending's message over afterwards, once the line takes bytes again.
TEST_F(PortTest, AnEndFromInsideAGatheredSendStillHandsItsMessageOver) {
  OpenRemote();
  Fake().line.coalesces = true;
  Fake().line.txReady = false;
  S().timeLimit = 1;
  const std::string screen(20000, '*');
  EXPECT_EQ(RunUntilHalt(
                [&] {
                  door::PortSendBytes(reinterpret_cast<const uint8_t*>(screen.data()),
                                      screen.size());
                },
                false),
            0);
  Fake().line.txReady = true;
  door::DoorExit();
  const std::string sent = SentRaw();
  EXPECT_EQ(sent.find('*'), std::string::npos);
  EXPECT_NE(sent.find("Sorry, your time has expired!"), std::string::npos)
      << host::FakeLine::Escaped(sent);
}
// Gathered output keeps its order whatever the sizes of the runs: small
// ones wait in the buffer, large ones go straight out after them, and the
// buffers kept from one flush to the next carry nothing over.
TEST_F(PortTest, GatheredRunsOfEverySizeKeepTheirOrder) {
  OpenRemote();
  Fake().line.coalesces = true;
  std::string expected;
  char next = 'a';
  for (size_t size : {10u, 20000u, 5u, 16380u, 3u, 70000u, 16384u, 1u}) {
    const std::string run(size, next);
    next = next == 'z' ? 'a' : char(next + 1);
    door::PortSendBytes(reinterpret_cast<const uint8_t*>(run.data()), run.size());
    expected += run;
    if (size == 5u) {
      door::PortFlush();
      EXPECT_EQ(SentRaw(), expected);
      expected.clear();
    }
  }
  door::PortFlush();
  EXPECT_EQ(SentRaw(), expected);
}

// A device that takes a few bytes a write, as a socket with a full buffer
// does once the caller falls behind.
class NarrowLine : public host::FakeLine {
 public:
  size_t Write(const uint8_t* data, size_t n) override {
    return FakeLine::Write(data, std::min<size_t>(n, 7));
  }
};

// A recoding line takes a run whole and keeps the encoding its device had
// no room for: the whole of it reaches the caller before the door waits,
// gathered or not, so a prompt is never left half sent.
TEST_F(PortTest, ARecodingLineHandsOnAllItHoldsBeforeTheSendEnds) {
  using Wrap = std::unique_ptr<host::LineDevice> (*)(std::unique_ptr<host::LineDevice>);
  struct Case {
    const char* name;
    Wrap wrap;
  };
  const Case cases[] = {
      {"utf8", [](std::unique_ptr<host::LineDevice> l) {
         return host::MakeCharsetLine(std::move(l), host::LineCharset::kUtf8);
       }},
      {"telnet", [](std::unique_ptr<host::LineDevice> l) { return host::MakeTelnetLine(std::move(l)); }},
  };
  const std::string text = "\xb0\xb1\xdb\xff\r\n[Press any key]";
  for (const Case& c : cases) {
    for (const bool coalesces : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (coalesces ? " gathered" : ""));
      door::ResetSession();
      OpenRemote();
      auto wide = std::make_unique<host::FakeLine>();
      host::FakeLine* all = wide.get();
      const auto whole = c.wrap(std::move(wide));
      whole->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      auto owned = std::make_unique<NarrowLine>();
      NarrowLine* narrow = owned.get();
      narrow->coalesces = coalesces;
      const auto line = c.wrap(std::move(owned));
      host::TheHost().line = line.get();
      door::PortSendBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      door::PortFlush();
      EXPECT_FALSE(line->HoldsOutput());
      EXPECT_EQ(narrow->sent, all->sent);
      host::TheHost().line = &Fake().line;
    }
  }
}

TEST_F(PortTest, SignalsEndTheXoffHold) {
  host::InstallSignalHandlers();
  OpenRemote();
  // A running session ends as the signal says.
  Fake().line.Receive("\x13");
  ::raise(SIGTERM);
  EXPECT_EQ(RunUntilHalt([] { door::PortSendByte('a'); }, false), 0);
  EXPECT_EQ(Sent(), "");

  // A session already on its way out cannot take the signal: the byte is
  // given up instead of holding the end for ever.
  door::ResetSession();
  OpenRemote();
  S().exitDone = true;
  Fake().line.Receive("\x13");
  ::raise(SIGTERM);
  door::PortSendByte('b');
  EXPECT_EQ(Sent(), "");
  host::ClearPendingSignal();
}

TEST_F(PortTest, AGoneCallerCostsNoBudgetPerByte) {
  OpenRemote();
  Fake().line.cts = false;
  Fake().line.dcd = false;
  const int64_t start = NowMs();
  const std::string screen(2000, '*');
  door::PortSendBytes(reinterpret_cast<const uint8_t*>(screen.data()), screen.size());
  EXPECT_LT(NowMs() - start, 1000);
  EXPECT_EQ(Sent(), "");
}

TEST_F(PortTest, CarrierFollowsTheLine) {
  EXPECT_FALSE(door::PortCarrier());  // no line at all
  OpenRemote();
  EXPECT_TRUE(door::PortCarrier());
  Fake().line.dcd = false;
  EXPECT_FALSE(door::PortCarrier());
}

TEST_F(PortTest, NoLineMeansNothingHappens) {
  S().baudRate = 2400;
  S().comPort = 1;
  door::PortOpen(1);
  EXPECT_FALSE(S().portOpen);
  door::PortSendByte('x');
  EXPECT_FALSE(door::PortCharReady());
  EXPECT_EQ(door::PortReadByte(), -1);
}

TEST_F(PortTest, TheMultitaskerIsTheHost) {
  S().multitasker = 3;
  EXPECT_EQ(door::DetectMultitasker(), 0);
  EXPECT_EQ(S().multitasker, 0);
}

TEST_F(PortTest, ScreenRectanglesCopyRowsBackToBack) {
  for (size_t i = 0; i < Screen().memory.size(); ++i) Screen().memory[i] = uint8_t(i * 7);
  std::vector<uint8_t> small(12, 0xEE);
  door::ScreenSaveRect(10, 5, 12, 6, small.data());
  const size_t row5 = host::LocalScreen::Offset(10, 5), row6 = host::LocalScreen::Offset(10, 6);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(small[i], Screen().memory[row5 + i]) << i;
    EXPECT_EQ(small[6 + i], Screen().memory[row6 + i]) << i;
  }

  std::vector<uint8_t> whole(4000);
  door::ScreenSaveRect(1, 1, 80, 25, whole.data());
  const auto before = Screen().memory;
  Screen().memory.fill(0);
  door::ScreenRestoreRect(1, 1, 80, 25, whole.data());
  EXPECT_EQ(Screen().memory, before);

  std::vector<uint8_t> untouched(8, 0xEE);
  door::ScreenSaveRect(80, 1, 81, 1, untouched.data());
  door::ScreenSaveRect(5, 3, 4, 3, untouched.data());
  door::ScreenRestoreRect(1, 25, 1, 26, untouched.data());
  EXPECT_EQ(untouched, std::vector<uint8_t>(8, 0xEE));
  EXPECT_EQ(Screen().memory, before);
}

// The choice of the caller's line, with the environment it reads.
class LineChoiceTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Clear();
  }
  void TearDown() override {
    Clear();
    DoorTest::TearDown();
  }
  static void Clear() {
    unsetenv("VELMORA_LINE");
    for (int n = 1; n <= 4; ++n) unsetenv(("VELMORA_COM" + std::to_string(n)).c_str());
  }
};

TEST_F(LineChoiceTest, TheLineAndTheRateBySource) {
  struct Case {
    const char* name;
    const char* velmoraLine;
    const char* com;  // VELMORA_COMn for the session's port
    std::string lineSpec;
    int16_t comPort;
    int32_t baud, locked;
    std::string lineName;
    int32_t baudAfter;
  };
  const std::vector<Case> cases = {
      {"COM1 default device", nullptr, nullptr, "", 1, 2400, 0, "/dev/ttyS0", 2400},
      {"COM4 default device", nullptr, nullptr, "", 4, 9600, 0, "/dev/ttyS3", 9600},
      {"COM2 from environment", nullptr, "/dev/pts/9", "", 2, 19200, 0, "/dev/pts/9", 19200},
      {"VELMORA_LINE wins over port", "fd:5", "/dev/pts/9", "", 2, 19200, 0, "fd:5", 19200},
      {"VELMORA_LINE with port 0, no rate", "stdio", nullptr, "", 0, 0, 0, "stdio", 38400},
      {"VELMORA_LINE, rate 0, locked", "stdio", nullptr, "", 0, 0, 57600, "stdio", 57600},
      {"VELMORA_LINE wins over drop file", "stdio", nullptr, "fd:7", 0, 0, 0, "stdio", 38400},
      {"drop-file line", nullptr, nullptr, "fd:7", 0, 38400, 0, "fd:7", 38400},
      {"drop-file line without rate", nullptr, nullptr, "fd:7", 0, 0, 0, "fd:7", 38400},
      {"rate but port 0: local", nullptr, nullptr, "", 0, 2400, 0, "", 0},
      {"rate but port 5: local", nullptr, "/dev/pts/9", "", 5, 2400, 0, "", 0},
      {"port but rate 0: local", nullptr, nullptr, "", 1, 0, 19200, "", 0},
  };
  for (const Case& c : cases) {
    door::ResetSession();
    Clear();
    if (c.velmoraLine) setenv("VELMORA_LINE", c.velmoraLine, 1);
    if (c.com) setenv(("VELMORA_COM" + std::to_string(c.comPort)).c_str(), c.com, 1);
    S().lineSpec = c.lineSpec;
    S().comPort = c.comPort;
    S().baudRate = c.baud;
    S().lockedBaudRate = c.locked;
    EXPECT_EQ(door::PortChooseSessionLine(), c.lineName) << c.name;
    EXPECT_EQ(S().baudRate, c.baudAfter) << c.name;
  }
}

TEST_F(LineChoiceTest, ALocalSessionOpensNothing) {
  S().comPort = 7;
  S().baudRate = 2400;
  EXPECT_EQ(RunUntilHalt([] { door::PortOpenSessionLine(); }), testsupport::kNoHalt);
  EXPECT_FALSE(S().portOpen);
  EXPECT_EQ(S().baudRate, 0);
}

TEST_F(LineChoiceTest, ALineThatCannotBeOpenedIsAStartUpError) {
  setenv("VELMORA_COM1", "/nonexistent/velmora-tty", 1);
  S().comPort = 1;
  S().baudRate = 2400;
  EXPECT_EQ(RunUntilHalt([] { door::PortOpenSessionLine(); }, false), 0);
  EXPECT_FALSE(S().portOpen);
  bool shown = false;
  for (int y = 1; y <= 25; ++y) {
    shown |= Row(y).rfind("\xFE ERROR: Unable to open the caller's line '/nonexistent/velmora-tty'", 0) == 0;
  }
  EXPECT_TRUE(shown);
}

}  // namespace
