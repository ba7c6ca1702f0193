// Placeholder until the hand-off routines land.
#include "handoff/password.h"

namespace handoff {
bool CheckPassword(const std::string&) { return false; }
void ShowPasswordRefusal(uint8_t) {}
}  // namespace handoff
