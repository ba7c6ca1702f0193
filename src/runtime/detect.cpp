// The ANSI and RIPscript probes. A terminal that prints the probe instead of
// answering has its characters wiped again by the BS, blank, BS groups.
#include "runtime/detect.h"

#include <string>

#include "platform/clock.h"
#include "platform/host.h"
#include "runtime/console.h"
#include "runtime/port.h"
#include "runtime/session.h"

namespace door {
namespace {

const std::string kAnsiProbe = "\x1b[6n\b \b\b \b\b \b\b \b";
const std::string kRipProbe = "\x1b[!\b \b\b \b\b \b";

bool Probe(const std::string& probe, int16_t accepted) {
  DoorSession& s = Session();
  // A keystroke typed before the probe must not count as its answer.
  while (PortCarrier() && PortCharReady()) PortReadByte();
  DoorWrite(probe);
  const int16_t first = PortWaitByte(s.baudRate < 2400 ? 6 : 3);
  if (first != accepted) return false;
  // The rest of the reply (the position report, the version text) is not
  // for the menus.
  while (PortCarrier()) {
    if (PortWaitByte(1) < 0) break;
  }
  return true;
}

}  // namespace

int16_t PortWaitByte(int seconds) {
  host::Clock& clock = *host::TheHost().clock;
  int budget = 18 * seconds;
  uint16_t last = host::BiosTicks(clock);
  for (;;) {
    if (!PortCarrier()) DoorHalt(0, "carrier lost");
    if (PortCharReady()) return PortReadByte();
    const uint16_t now = host::BiosTicks(clock);
    if (now != last) {
      budget -= uint16_t(now - last);
      last = now;
      if (budget <= 0) return -1;
    }
    PortWaitTick();
  }
}

bool DoorDetectAnsi() {
  if (Session().baudRate == 0) return true;
  return Probe(kAnsiProbe, 0x1B);
}

bool DoorDetectRip() {
  if (Session().baudRate == 0) return false;
  return Probe(kRipProbe, 'R');
}

}  // namespace door
