// Placeholder until key input lands.
#include "runtime/input.h"

#include "runtime/session.h"

namespace door {
uint8_t DoorGetKey() { return 13; }
bool DoorKeyWaiting() { return false; }
void DoorReadLine(std::string& line) { line.clear(); }
int16_t DoorMinutesOn() { return 0; }
int16_t DoorMinutesLeft() { return Session().timeLimit; }
uint8_t DoorLocalKey() { return 0; }
void DoorEndCarrierLost() { DoorHalt(0); }
void DoorEndInactivity() { DoorHalt(0); }
void DoorEndTimeUp() { DoorHalt(0); }
int32_t ElapsedSeconds(int32_t earlier, int32_t later) { return later >= earlier ? later - earlier : later + 86400 - earlier; }
void DoorCheckSignals() {}
}  // namespace door
