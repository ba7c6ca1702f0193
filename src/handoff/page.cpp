// Placeholder until the hand-off routines land.
#include "handoff/page.h"

namespace handoff {
void PageSysop(bool, const std::string&) {}
}  // namespace handoff
