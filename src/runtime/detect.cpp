// Placeholder until terminal detection lands.
#include "runtime/detect.h"

namespace door {
bool DoorDetectAnsi() { return true; }
bool DoorDetectRip() { return false; }
int16_t PortWaitByte(int) { return -1; }
}  // namespace door
