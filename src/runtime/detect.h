// Terminal detection: the ANSI and RIPscript probes.
#pragma once

#include <cstdint>

namespace door {

bool DoorDetectAnsi();
bool DoorDetectRip();
int16_t PortWaitByte(int seconds);

}  // namespace door
