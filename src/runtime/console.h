// SPDX-License-Identifier: BSD-2-Clause
// Output to the caller and the local screen: every character the door shows
// goes through here. Text goes to the local ANSI interpreter first, then, in
// a remote session, byte for byte to the caller through PortSendByte.
#pragma once

#include <array>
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
// What DoorClearScreen sends with ANSI on: clear, then home.
extern const std::string kClearAndHome;
void DoorGotoXY(int column, int row);
void DoorBell();
std::string AnsiColorSequence(uint8_t attribute);

// Every attribute's colour sequence ("ESC[0;5;1;37;47m" at the longest),
// made at compile time: read-only pages every door shares, not a table each
// door builds on its heap.
struct ColorSequence {
  uint8_t size = 0;
  char bytes[15] = {};
};
inline constexpr std::array<ColorSequence, 256> kColorSequences = [] {
  // PC colour order to ANSI colour order.
  constexpr const char* kForeground[8] = {";30", ";34", ";32", ";36", ";31", ";35", ";33", ";37"};
  constexpr const char* kBackground[8] = {";40", ";44", ";42", ";46", ";41", ";45", ";43", ";47"};
  std::array<ColorSequence, 256> table{};
  for (int a = 0; a < 256; ++a) {
    ColorSequence& s = table[size_t(a)];
    const auto put = [&s](const char* text) {
      for (; *text != 0; ++text) s.bytes[s.size++] = *text;
    };
    put("\x1b[0");
    if (a & 0x80) put(";5");
    if (a & 0x08) put(";1");
    put(kForeground[a & 7]);
    put(kBackground[(a >> 4) & 7]);
    put("m");
  }
  return table;
}();
// The same text, for the hot paths.
inline std::string_view AnsiColorSequenceView(uint8_t attribute) {
  const ColorSequence& s = kColorSequences[attribute];
  return {s.bytes, s.size};
}

// The local side.
void LocalWrite(std::string_view text);
void LocalPutChar(uint8_t c);  // the local ANSI interpreter
void LocalSetColor(int foreground, int background);
// The attribute after one parameter of a colour sequence (ESC "[" ... "m"):
// what the local interpreter makes of it. Inline: the screens' fast path
// follows every colour change of a file with it.
inline uint8_t SgrAttribute(uint8_t a, uint16_t n) {
  // ANSI colour n to PC colour.
  constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (n == 0) return 7;
  if (n == 1) return uint8_t(a | 0x08);
  if (n == 5) return uint8_t(a | 0x80);
  if (n >= 30 && n <= 37) return uint8_t((a & ~0x07) | kAnsiToPc[n - 30]);
  if (n >= 40 && n <= 47) return uint8_t((a & ~0x70) | (kAnsiToPc[n - 40] << 4));
  return a;
}
// The remote side.
void RemoteWrite(const std::string& text);
// Whether the caller's last bytes, colour sequences apart, were the clear of
// DoorClearScreen with ANSI on, so that a screen's own FF right after it
// need not clear again; DoorCallerDrawn notes bytes sent another way.
bool DoorCallerJustCleared();
void DoorCallerDrawn();
// What the caller gets for `text`: with ANSI on, every FF as ESC[2J ESC[H,
// which clears and homes on VT-style terminals too (they take FF as a line
// feed); a leading FF dropped when `justCleared`. The local screen takes
// the FF itself.
void AppendCallerText(std::string& out, std::string_view text, bool justCleared);

// Decimal text of a number, "-" for negatives, no padding.
std::string NumberText(int32_t value);

}  // namespace door
