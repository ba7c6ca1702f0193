// Output to the caller and the local screen: every character the door shows
// goes through here. Text goes to the local ANSI interpreter first, then, in
// a remote session, byte for byte to the caller through PortSendByte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

void DoorWrite(const std::string& text);
void DoorWriteLine(const std::string& text);
void DoorWriteNumber(int16_t value);
void DoorSetColor(int foreground, int background);
int DoorGetForeground();
int DoorGetBackground();
void DoorClearScreen();
void DoorGotoXY(int column, int row);
void DoorBell();
std::string AnsiColorSequence(uint8_t attribute);
// The same text from a table built once, for the hot paths.
std::string_view AnsiColorSequenceView(uint8_t attribute);

// The local side.
void LocalWrite(std::string_view text);
void LocalPutChar(uint8_t c);  // the local ANSI interpreter
void LocalSetColor(int foreground, int background);
// The attribute after one parameter, or a whole parameter list (digits and
// ";", without ESC "[" and the final "m"), of a colour sequence: what the
// local interpreter makes of it.
uint8_t SgrAttribute(uint8_t attribute, uint16_t parameter);
uint8_t SgrAttribute(uint8_t attribute, std::string_view parameters);
// The remote side.
void RemoteWrite(const std::string& text);

// Decimal text of a number, "-" for negatives, no padding.
std::string NumberText(int32_t value);

}  // namespace door
