// Placeholder until file display and hang-up land.
#include "runtime/fileshow.h"

namespace door {
void DoorShowFile(const std::string&, bool) {}
void DoorHangUp() {}
void SendModemString(const std::string&) {}
}  // namespace door
