// Placeholder until the console lands.
#include "runtime/console.h"

namespace door {
void DoorWrite(const std::string&) {}
void DoorWriteLine(const std::string&) {}
void DoorWriteNumber(int16_t) {}
void DoorSetColor(int, int) {}
int DoorGetForeground() { return 7; }
int DoorGetBackground() { return 0; }
void DoorClearScreen() {}
void DoorGotoXY(int, int) {}
void DoorBell() {}
std::string AnsiColorSequence(uint8_t) { return {}; }
void LocalWrite(const std::string&) {}
void LocalPutChar(uint8_t) {}
void LocalSetColor(int, int) {}
void RemoteWrite(const std::string&) {}
std::string NumberText(int32_t value) { return std::to_string(value); }
}  // namespace door
