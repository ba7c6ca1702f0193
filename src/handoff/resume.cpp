// Placeholder until the hand-off routines land.
#include "handoff/resume.h"

#include "runtime/session.h"

namespace handoff {
std::string ReadNodeDirectory() { return {}; }
int16_t ReadMinutesOn() { return 0; }
std::string ReadLanguageCode() { return "01"; }
bool IsAnsiAllowed() { return false; }
bool IsRipAllowed() { return false; }
bool ReadSysopAvailable() { return false; }
void ResumeFromHandOff() {}
void HandOffToDoor(bool) { door::DoorHalt(1); }
void ReturnToTribbsMenu(int16_t) { door::DoorHalt(0); }
void TribbsMenuJump(uint8_t) { door::DoorHalt(0); }
}  // namespace handoff
