// Output to the caller and the local screen: every character the door shows
// goes through here. Text goes to the local ANSI interpreter first, then, in
// a remote session, byte for byte to the caller through PortSendByte.
#pragma once

#include <cstdint>
#include <string>

namespace door {

void DoorWrite(const std::string& text);
void DoorWriteLine(const std::string& text);
void DoorWriteNumber(int16_t value);
void DoorSetColor(int foreground, int background);
int DoorGetForeground();
int DoorGetBackground();
void DoorClearScreen();
// What DoorClearScreen sends with ANSI on: clear, then home.
extern const std::string kClearAndHome;
void DoorGotoXY(int column, int row);
void DoorBell();
std::string AnsiColorSequence(uint8_t attribute);

// The local side.
void LocalWrite(const std::string& text);
void LocalPutChar(uint8_t c);  // the local ANSI interpreter
void LocalSetColor(int foreground, int background);
// The remote side.
void RemoteWrite(const std::string& text);

// Decimal text of a number, "-" for negatives, no padding.
std::string NumberText(int32_t value);

}  // namespace door
