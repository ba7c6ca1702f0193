// Placeholder until the port layer lands.
#include "runtime/port.h"

namespace door {
void PortOpen(int) {}
void PortClose() {}
void PortSetRate(int32_t) {}
void PortSetLineFormat(int, int, int) {}
void PortConfigure(int32_t, int, int, int) {}
void PortSetFifo(int) {}
bool PortCharReady() { return false; }
int16_t PortReadByte() { return -1; }
void PortSendByte(uint8_t) {}
void PortSendBytes(const uint8_t*, size_t) {}
bool PortCarrier() { return true; }
void PortSetDtr(bool) {}
void ReceiveInterrupt() {}
int16_t DetectMultitasker() { return 0; }
void ReleaseTimeSlice() {}
void ScreenSaveRect(int, int, int, int, uint8_t*) {}
void ScreenRestoreRect(int, int, int, int, const uint8_t*) {}
uint16_t PortDivisorFor(int32_t) { return 0; }
int PortLineControlFor(int, int, int) { return -1; }
void PortOpenSessionLine() {}
}  // namespace door
