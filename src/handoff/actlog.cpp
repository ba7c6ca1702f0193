// Placeholder until the hand-off routines land.
#include "handoff/actlog.h"

namespace handoff {
void WriteActivityLog(uint8_t) {}
std::string ActivityLogLine(uint8_t) { return {}; }
std::string LookUpDoorName() { return {}; }
}  // namespace handoff
