// Placeholder until the hand-off routines land.
#include "handoff/goodbye.h"

#include "runtime/session.h"

namespace handoff {
void SayGoodbye() { door::DoorHalt(0); }
}  // namespace handoff
