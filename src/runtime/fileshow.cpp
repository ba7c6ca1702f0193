// SPDX-License-Identifier: BSD-2-Clause
// Showing a text file to the caller with the page prompt, and hanging up the
// modem.
#include "runtime/fileshow.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/textreader.h"
#include "runtime/console.h"
#include "runtime/detect.h"
#include "runtime/input.h"
#include "runtime/linewriter.h"
#include "runtime/port.h"
#include "runtime/session.h"

namespace door {
namespace {

constexpr int kHangUpTicks = 180;
const std::string kPagePrompt = "<S>top, <N>onstop, <ENTER> to continue";

uint8_t UpperKey(uint8_t k) { return k >= 'a' && k <= 'z' ? uint8_t(k - 32) : k; }

// Waits while carrier stays up, for at most `ticks` BIOS ticks: asleep
// until the hang-up or the tick that spends them, where the line allows.
void WaitForCarrierDrop(int ticks) {
  host::Clock& clock = *host::TheHost().clock;
  uint16_t last = host::BiosTicks(clock);
  while (PortCarrier()) {
    const uint16_t now = host::BiosTicks(clock);
    ticks -= uint16_t(now - last);
    last = now;
    if (ticks <= 0) return;
    PortWaitCarrierLoss(host::MsToTickChanges(clock, ticks));
  }
}

}  // namespace

void DoorShowFile(const std::string& fileName, bool paging) {
  dos::TextReader reader;
  if (!reader.Open(fileName)) return;
  LineWriter out;
  // A page fills the caller's screen but its last row, which the prompt
  // takes: 24 lines for 25 rows (and an unknown size), 23 for 24.
  const int pageLines = std::max(1, DoorCallerRows() - 1);
  int lineCount = 0;
  bool nonStop = false;
  do {
    // The lines up to the next pause a window at a time where they can go
    // so; otherwise one line.
    size_t lines = 0;
    const size_t limit = paging && !nonStop ? size_t(pageLines - lineCount)
                                            : std::numeric_limits<size_t>::max();
    reader.Consume(
        out.WriteWholeLines(reader.Window(), 0, dos::TextReader::kMaxLine, limit, lines));
    if (lines == 0) {
      std::string_view line;
      reader.ReadLineView(line);
      out.WriteLine(line);
      lines = 1;
    }
    lineCount += int(lines);
    if (paging && lineCount >= pageLines && !nonStop) {
      out.Flush();
      lineCount = 0;
      const int fg = DoorGetForeground();
      const int bg = DoorGetBackground();
      DoorSetColor(15, 0);
      DoorWrite(kPagePrompt);
      DoorSetColor(fg, bg);
      uint8_t key;
      do {
        key = UpperKey(DoorGetKey());
      } while (key != 'S' && key != 'N' && key != '\r');
      if (key == 'S') return;
      if (key == 'N') nonStop = true;
      std::string erase;
      for (size_t i = 0; i < kPagePrompt.size(); ++i) erase += "\b \b";
      DoorWrite(erase);
    }
  } while (!reader.Eof());
  if (reader.Failed()) {
    out.Flush();
    DoorFatalIo(reader.Error(), "cannot read", fileName);
  }
  out.Flush();
}

void DoorHangUp() {
  if (Session().baudRate == 0) return;
  PortSetDtr(false);
  WaitForCarrierDrop(kHangUpTicks);
  PortSetDtr(true);
  if (!PortCarrier()) return;
  SendModemString("~~~+++~~~ATH0^M");
  WaitForCarrierDrop(kHangUpTicks);
}

void SendModemString(const std::string& text) {
  host::Clock& clock = *host::TheHost().clock;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '~') {
      clock.SleepMs(500);
    } else if (c == '^') {
      if (i + 1 < text.size()) PortSendByte(uint8_t(uint8_t(text[++i]) - 64));
    } else {
      PortSendByte(uint8_t(c));
    }
    clock.SleepMs(50);
  }
}

}  // namespace door
