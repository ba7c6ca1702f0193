// Placeholder until the hand-off routines land.
#include "handoff/droptime.h"

namespace handoff {
void UpdateDropFileTimes() {}
}  // namespace handoff
