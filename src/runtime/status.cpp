// Placeholder until the status line lands.
#include "runtime/status.h"

namespace door {
void DoorStatusLine(bool) {}
void HideCursor() {}
void RestoreCursor() {}
}  // namespace door
