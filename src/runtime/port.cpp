// SPDX-License-Identifier: BSD-2-Clause
// The serial port layer over the host's line device. The UART's register
// values are still computed and kept in the session, because the device
// takes the same divisor and line-control byte the hardware would; what the
// interrupt handler did asynchronously happens here whenever the program
// looks at the ring or is about to send.
#include "runtime/port.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "platform/host.h"
#include "runtime/input.h"
#include "runtime/linewriter.h"
#include "runtime/session.h"

namespace door {
namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint16_t kRingSize = 1024;
constexpr int kSendBudgetTicks = 2160;
// A caller flooding the line must not keep one pass of the handler busy for
// ever; what is not taken now is taken on the next pass.
constexpr size_t kMaxBytesPerPass = 64 * 1024;

struct PortEntry {
  uint16_t base;
  uint16_t vector;
  uint16_t mask;
};
constexpr std::array<PortEntry, 4> kPortTable{{
    {0x3F8, 0x0C, 0x10},
    {0x2F8, 0x0B, 0x08},
    {0x3E8, 0x0C, 0x10},
    {0x2E8, 0x0B, 0x08},
}};

// The line opened for the session; TheHost().line points at it. Kept until
// the process ends so that closing the port leaves DTR as it was.
std::unique_ptr<host::LineDevice> g_ownedLine;

// Bytes the device has delivered that the handler has not looked at yet: the
// UART's receive FIFO. After XON or XOFF the handler stops, and what is left
// here is "still waiting" for the next pass.
std::array<uint8_t, 256> g_fifo{};
size_t g_fifoPos = 0;
size_t g_fifoLen = 0;

// What the port layer last told the device, so raising DTR and RTS before
// every byte costs nothing when they are already up.
bool g_dtrUp = false;
bool g_rtsUp = false;

// Output gathered for a line that takes it in large pieces: handed over when
// it grows past kTxChunk and before every wait or pause, so a screen costs a
// few system calls instead of several per line. Bytes, order and the flow
// rules stay the same; only the size of each hand-over changes.
constexpr size_t kTxChunk = 16 * 1024;
std::string g_tx;
// The buffer being sent while g_tx gathers what the send's waits add; the
// two change places at every flush and keep their capacity, so a screen
// allocates nothing after its first chunk.
std::string g_sending;
bool g_flushing = false;

// Marks a send under way: the waits inside it run the before-wait hook,
// which must not start a second one.
struct Flushing {
  Flushing() { g_flushing = true; }
  ~Flushing() { g_flushing = false; }
};

// The line took the last bytes handed to it: the next ones are offered
// before anyone asks whether it has room (see WaitToSend).
bool g_lineTaking = false;

// The line the FIFO and the DTR/RTS record belong to; another line (a new
// session, a test's fresh fake) starts with an empty FIFO and unknown lines.
host::LineDevice* g_stateLine = nullptr;

host::LineDevice* Line() {
  host::LineDevice* line = host::TheHost().line;
  if (line != g_stateLine) {
    g_stateLine = line;
    g_fifoPos = g_fifoLen = 0;
    g_dtrUp = g_rtsUp = false;
    g_lineTaking = false;
    g_tx.clear();
  }
  return line;
}

uint16_t Ticks() { return host::BiosTicks(*host::TheHost().clock); }

void RaiseDtrRts(host::LineDevice& line) {
  if (!g_dtrUp) {
    line.SetDtr(true);
    g_dtrUp = true;
  }
  if (!g_rtsUp) {
    line.SetRts(true);
    g_rtsUp = true;
  }
}

void CheckSignalsAfterWait() {
  // DoorExit may still send its colour reset; a signal then must not start
  // a second end.
  if (!Session().exitDone) DoorCheckSignals();
}

// Blocks until the next tick (or `maxMs`, if sooner), or earlier when the
// line has something. False when a signal is still pending afterwards: the
// program is already on its way out and nobody will take it, so a send
// should give up rather than hold the end.
bool BlockOneTick(int maxMs = 60000) {
  PortWaitInput(std::min(host::MsToNextTick(*host::TheHost().clock), std::max(maxMs, 1)));
  return host::PendingSignal() == 0;
}

// Runs the receive handler again while bytes it has already read are left
// over (after XON or XOFF): the UART would raise its next interrupt at once,
// so no wait may sleep on them. Each pass takes at least one byte.
void TakeReceived() {
  ReceiveInterrupt();
  for (size_t pass = 0; pass < g_fifo.size() && g_fifoPos < g_fifoLen; ++pass) ReceiveInterrupt();
}

// The tick budget of one byte, shared by the CTS and transmitter waits.
struct SendBudget {
  int ticksLeft = kSendBudgetTicks;
  uint16_t lastTick = Ticks();
  // Charges the ticks that passed; false once the budget is spent.
  bool Charge() {
    const uint16_t now = Ticks();
    ticksLeft -= uint16_t(now - lastTick);
    lastTick = now;
    return ticksLeft > 0;
  }
  int MsLeft() const { return host::MsToTickChanges(*host::TheHost().clock, ticksLeft); }
};

enum class SendWait {
  kReady,  // the line takes the next byte
  kGone,   // carrier lost, the session ending, an end under way: drop the rest
  kSpent,  // the budget ran out with the caller still there
};

enum class BlockOn { kTick, kInput, kWritable };

// One turn of a send's wait: the session watch (sysop keys, time limit,
// inactivity), then a block of at most `maxMs` until what `on` names. False
// when the send is to give up.
bool SendWaitTurn(SendWatch& watch, int maxMs, BlockOn on) {
  // The sysop's keys and the watch may write, and the renderer draws: the
  // local screen first catches up with what was handed over.
  SettleLocalScreen();
  int ms = 0;
  if (!DoorWatchSend(watch, &ms)) return false;
  ms = std::max(1, std::min(ms, maxMs));
  host::Host& h = host::TheHost();
  switch (on) {
    case BlockOn::kTick:
      return BlockOneTick(ms);
    case BlockOn::kInput:
      h.waiter->Wait(ms);
      break;
    case BlockOn::kWritable:
      h.waiter->WaitWritable(ms);
      break;
  }
  CheckSignalsAfterWait();
  return host::PendingSignal() == 0;
}

// The CTS wait, the XOFF hold and the transmitter wait before one byte (or a
// run starting with it). The time limit, the inactivity periods and the
// sysop's keys bind meanwhile, so no caller keeps the node by not reading.
// `transmitterTaking`: the line took the last bytes, so it is offered the
// next ones before anyone asks whether it is ready (a socket reports room
// only once its buffer has drained to a quarter, and asking first would wake
// the door for every piece the caller reads).
SendWait WaitToSend(host::LineDevice& line, SendBudget& budget, SendWatch& watch,
                    bool transmitterTaking) {
  DoorSession& s = Session();
  RaiseDtrRts(line);
  TakeReceived();
  // The session's ending message and the exit's colour reset get what the
  // line takes now; they never wait for a caller who does not read.
  const bool ending = s.sessionEnding;

  // A caller who is gone will never raise CTS or drain the line; waiting the
  // full budget for each byte of a screen would hold the door for hours.
  while (s.ctsFlowControl && !line.Cts()) {
    if (!line.Carrier() || ending) return SendWait::kGone;
    if (!SendWaitTurn(watch, 60000, BlockOn::kTick)) return SendWait::kGone;
    if (!budget.Charge()) return SendWait::kSpent;
    TakeReceived();
  }

  if (s.xonXoffEnabled && s.xoffReceived) {
    while (s.xoffReceived && line.Carrier()) {
      if (ending) return SendWait::kGone;
      if (!SendWaitTurn(watch, 60000, BlockOn::kInput)) return SendWait::kGone;
      TakeReceived();
    }
    // The hold spends none of the budget; the byte that ended it was the
    // caller's, so what follows is a new wait.
    budget.lastTick = Ticks();
    watch = SendWatch{};
  }

  while (!transmitterTaking && !line.TransmitterReady()) {
    if (!line.Carrier() || ending) return SendWait::kGone;
    if (!SendWaitTurn(watch, budget.MsLeft(), BlockOn::kWritable)) return SendWait::kGone;
    if (!budget.Charge()) return SendWait::kSpent;
    TakeReceived();
  }
  return SendWait::kReady;
}

// A caller whose line takes nothing for a whole budget is as good as gone:
// the session ends as on carrier loss. An end already under way just drops
// what is left.
void SendBudgetSpent() {
  const DoorSession& s = Session();
  if (!s.exitDone && !s.sessionEnding) DoorEndCarrierLost();
}

// Opens the port on the session's line. `port` 1 to 4 gives the UART values
// of the table; another port (a line named outright) keeps them at 0.
void OpenOnLine(int port) {
  DoorSession& s = Session();
  host::LineDevice* line = Line();
  if (s.portOpen || line == nullptr) return;

  const int irq = s.nonstandardIrq;
  if (irq > 7) {
    s.usesSecondPic = 1;
    s.picBase = 0xA0;
  } else {
    s.usesSecondPic = 0;
    s.picBase = 0x20;
  }
  if (port >= 1 && port <= 4) {
    const PortEntry& e = kPortTable[size_t(port - 1)];
    s.portBase = e.base;
    if (irq == 0) {
      s.irqVector = e.vector;
      s.irqMask = e.mask;
    } else {
      s.irqVector = uint16_t(irq <= 7 ? irq + 8 : irq + 0x68);
      s.irqMask = uint16_t(1u << (irq % 8));
    }
  } else {
    s.portBase = 0;
    s.irqVector = 0;
    s.irqMask = 0;
  }
  s.savedIrqHandler = 0;
  s.rxTail = 0;
  s.rxHead = 0;
  g_fifoPos = g_fifoLen = 0;
  line->SetDtr(true);
  line->SetRts(true);
  g_dtrUp = g_rtsUp = true;
  PortSetFifo(14);
  s.portOpen = true;
}

}  // namespace

uint16_t PortDivisorFor(int32_t rate) {
  if (rate == 0) return 0;
  return uint16_t(115200 / rate);
}

int PortLineControlFor(int dataBits, int parity, int stopBits) {
  if (parity < 0 || parity > 2 || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
    return -1;
  }
  int lcr = dataBits - 5;
  if (stopBits == 2) lcr += 0x04;
  if (parity == 1) lcr += 0x18;
  if (parity == 2) lcr += 0x08;
  return lcr;
}

void PortOpen(int port) {
  if (port < 1 || port > 4) return;
  OpenOnLine(port);
}

void PortClose() {
  DoorSession& s = Session();
  if (!s.portOpen) return;
  PortFlush();
  s.portOpen = false;
  PortSetFifo(0);
  if (host::LineDevice* line = Line()) {
    line->SetRts(false);
    g_rtsUp = false;
  }
}

void PortSetRate(int32_t rate) {
  if (rate == 0) return;
  if (host::LineDevice* line = Line()) line->SetDivisor(PortDivisorFor(rate));
}

void PortSetLineFormat(int dataBits, int parity, int stopBits) {
  const int lcr = PortLineControlFor(dataBits, parity, stopBits);
  if (lcr < 0) return;
  if (host::LineDevice* line = Line()) line->SetLineControl(uint8_t(lcr));
}

void PortConfigure(int32_t rate, int dataBits, int parity, int stopBits) {
  if (!Session().portOpen) return;
  PortSetRate(rate);
  PortSetLineFormat(dataBits, parity, stopBits);
}

// The host's driver does its own buffering; there is no FIFO to program.
void PortSetFifo(int) {}

void ReceiveInterrupt() {
  host::LineDevice* line = Line();
  if (line == nullptr) return;
  DoorSession& s = Session();
  for (size_t taken = 0; taken < kMaxBytesPerPass; ++taken) {
    if (g_fifoPos == g_fifoLen) {
      g_fifoPos = 0;
      g_fifoLen = line->Read(g_fifo.data(), g_fifo.size());
      if (g_fifoLen == 0) return;
    }
    const uint8_t b = g_fifo[g_fifoPos++];
    if (s.xonXoffEnabled && b == kXoff) {
      s.xoffReceived = true;
      return;
    }
    if (s.xonXoffEnabled && b == kXon) {
      s.xoffReceived = false;
      return;
    }
    s.xoffReceived = false;
    const uint16_t next = uint16_t((s.rxHead + 1) % kRingSize);
    // A full ring keeps its 1023 bytes; storing one more would make it look
    // empty and lose them all.
    if (next == s.rxTail) continue;
    s.rxBuffer[s.rxHead] = b;
    s.rxHead = next;
  }
}

bool PortCharReady() {
  DoorSession& s = Session();
  if (s.rxHead == s.rxTail) TakeReceived();
  return s.rxHead != s.rxTail;
}

int16_t PortReadByte() {
  DoorSession& s = Session();
  if (s.rxHead == s.rxTail) TakeReceived();
  if (s.rxHead == s.rxTail) return -1;
  const uint8_t b = s.rxBuffer[s.rxTail];
  s.rxTail = uint16_t((s.rxTail + 1) % kRingSize);
  return b;
}

void PortSendByte(uint8_t b) { PortSendBytes(&b, 1); }

namespace {

void SendNow(host::LineDevice* line, const uint8_t* data, size_t n) {
  size_t i = 0;
  bool& taking = g_lineTaking;
  while (i < n) {
    SendBudget budget;
    SendWatch watch;
    for (;;) {
      const SendWait wait = WaitToSend(*line, budget, watch, taking);
      if (wait == SendWait::kSpent) SendBudgetSpent();
      if (wait != SendWait::kReady) return;
      const size_t took = line->Write(data + i, n - i);
      if (took > 0) {
        i += took;
        taking = true;
        break;
      }
      if (taking) {
        taking = false;  // full now: wait until it has room
        continue;
      }
      // Ready but nothing taken: as if the transmitter were still busy. A
      // tick, not a wait for writability, which would return at once.
      if (!line->Carrier() || Session().sessionEnding) return;
      if (!SendWaitTurn(watch, 60000, BlockOn::kTick)) return;
      if (!budget.Charge()) {
        SendBudgetSpent();
        return;
      }
    }
  }
  // What a recoding line kept of the last write (its device was full) must
  // be out before the door waits for the caller, who would otherwise wait
  // for the rest of a prompt while the door waits for his key.
  while (line->HoldsOutput()) {
    SendBudget budget;
    SendWatch watch;
    const SendWait wait = WaitToSend(*line, budget, watch, false);
    if (wait == SendWait::kSpent) SendBudgetSpent();
    if (wait != SendWait::kReady) return;
  }
}

}  // namespace

void PortSendBytes(const uint8_t* data, size_t n) {
  host::LineDevice* line = Line();
  if (line == nullptr) return;
  if (!line->CoalescesOutput()) {
    SendNow(line, data, n);
    return;
  }
  host::TheHost().beforeWait = PortFlush;
  if (n >= kTxChunk && !g_flushing) {
    // A large run (a screen's window) goes straight from the caller's
    // bytes, after what was gathered before it: no copy, no second buffer.
    PortFlush();
    const Flushing flushing;
    SendNow(line, data, n);
    return;
  }
  g_tx.append(reinterpret_cast<const char*>(data), n);
  if (g_tx.size() >= kTxChunk) PortFlush();
}

void PortFlush() {
  // The waits inside a send run the before-wait hook again.
  if (g_flushing || g_tx.empty()) return;
  host::LineDevice* line = Line();
  if (line == nullptr) return;
  // A send may end the session (time up, F9, a line that takes nothing);
  // the ending's own message must still be handed over afterwards.
  const Flushing flushing;
  // Cleared first: a send the session's end broke off leaves its rest here,
  // and that rest is never sent.
  g_sending.clear();
  g_sending.swap(g_tx);
  SendNow(line, reinterpret_cast<const uint8_t*>(g_sending.data()), g_sending.size());
}

bool PortCarrier() {
  host::LineDevice* line = Line();
  return line != nullptr && line->Carrier();
}

void PortSetDtr(bool on) {
  PortFlush();
  if (host::LineDevice* line = Line()) {
    line->SetDtr(on);
    g_dtrUp = on;
  }
}

// The host schedules the door; the blocking wait in the Waiter is the yield.
int16_t DetectMultitasker() {
  Session().multitasker = 0;
  return 0;
}

void ReleaseTimeSlice() {}

namespace {
// A waiting local key or an untaken signal would make the waiter return at
// once, so a wait then sleeps its time away instead.
bool WaiterWakesAtOnce() {
  const host::Host& h = host::TheHost();
  return (h.keyboard != nullptr && h.keyboard->KeyWaiting()) || host::PendingSignal() != 0;
}
}  // namespace

void PortWaitCarrierLoss(int ms) {
  host::LineDevice* line = Line();
  if (line == nullptr) return;
  if (line->CarrierLossWakes() && !WaiterWakesAtOnce()) {
    PortWaitInput(std::max(ms, 1));
  } else {
    BlockOneTick(ms);
  }
  TakeReceived();
}

void PortWaitInput(int ms) {
  host::Host& h = host::TheHost();
  if (WaiterWakesAtOnce()) {
    h.clock->SleepMs(ms);
  } else {
    h.waiter->Wait(ms);
  }
  CheckSignalsAfterWait();
}

namespace {
bool RectOnScreen(int x1, int y1, int x2, int y2) {
  return x1 >= 1 && x1 <= x2 && x2 <= host::kScreenCols && y1 >= 1 && y1 <= y2 &&
         y2 <= host::kScreenRows;
}
}  // namespace

void ScreenSaveRect(int x1, int y1, int x2, int y2, uint8_t* buffer) {
  if (!RectOnScreen(x1, y1, x2, y2)) return;
  const auto& mem = host::TheHost().screen.memory;
  const size_t width = size_t(x2 - x1 + 1) * 2;
  for (int y = y1; y <= y2; ++y) {
    const size_t from = host::LocalScreen::Offset(x1, y);
    std::copy_n(mem.begin() + long(from), width, buffer);
    buffer += width;
  }
}

void ScreenRestoreRect(int x1, int y1, int x2, int y2, const uint8_t* buffer) {
  if (!RectOnScreen(x1, y1, x2, y2)) return;
  host::LocalScreen& screen = host::TheHost().screen;
  const size_t width = size_t(x2 - x1 + 1) * 2;
  for (int y = y1; y <= y2; ++y) {
    const size_t to = host::LocalScreen::Offset(x1, y);
    std::copy_n(buffer, width, screen.memory.begin() + long(to));
    buffer += width;
  }
  ++screen.generation;
}

std::string PortChooseSessionLine() {
  DoorSession& s = Session();
  std::string lineName = host::GetEnv("VELMORA_LINE");
  if (lineName.empty()) lineName = s.lineSpec;
  if (lineName.empty() && s.comPort >= 1 && s.comPort <= 4 && s.baudRate != 0) {
    const std::string n = std::to_string(s.comPort);
    lineName = host::GetEnv("VELMORA_COM" + n);
    if (lineName.empty()) lineName = "/dev/ttyS" + std::to_string(s.comPort - 1);
  }
  if (lineName.empty()) {
    // A rate without a port that can be opened: nothing may touch a port,
    // so the caller is served as a local session.
    s.baudRate = 0;
    return {};
  }
  // A line named outright needs a rate for the probes and the status line
  // even when the drop file wrote 0 for it.
  if (s.baudRate == 0) s.baudRate = s.lockedBaudRate != 0 ? s.lockedBaudRate : 38400;
  return lineName;
}

void PortOpenSessionLine() {
  const std::string lineName = PortChooseSessionLine();
  if (lineName.empty()) return;
  std::string error;
  std::unique_ptr<host::LineDevice> line = host::OpenLine(lineName, &error);
  if (!line) {
    if (error.empty()) error = "cannot be opened";
    DoorStartupError(" ERROR: Unable to open the caller's line '" + lineName + "': " + error + "!");
  }
  g_ownedLine = std::move(line);
  host::TheHost().line = g_ownedLine.get();
  if (g_ownedLine->IsStdio()) host::UseStdioLine();
  OpenOnLine(Session().comPort);
}

}  // namespace door
