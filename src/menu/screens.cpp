#include "menu/screens.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "menu/state.h"
#include "menu/titles.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/textreader.h"
#include "runtime/console.h"
#include "runtime/fileshow.h"
#include "runtime/linewriter.h"
#include "runtime/session.h"

namespace menu {

namespace {

constexpr size_t kMaxLine = 255;
constexpr size_t kMaxCommandList = 80;

enum Macro {
  kFirst,
  kUser,
  kSysopName,
  kBoardName,
  kSecurity,
  kPhone,
  kCity,
  kBaudRate,
  kTimeOn,
  kTimeLeft,
  kNode,
  kSystemDate,
  kSystemTime,
  kMenuTitle,
  kListCommands,
  kAlias,
};

struct MacroName {
  Macro macro;
  std::string_view name;
};

constexpr std::array<MacroName, 16> kMacros = {{
    {kFirst, "@FIRST@"},
    {kUser, "@USER@"},
    {kSysopName, "@SYSOPNAME@"},
    {kBoardName, "@BOARDNAME@"},
    {kSecurity, "@SECURITY@"},
    {kPhone, "@PHONE@"},
    {kCity, "@CITY@"},
    {kBaudRate, "@BAUDRATE@"},
    {kTimeOn, "@TIMEON@"},
    {kTimeLeft, "@TIMELEFT@"},
    {kNode, "@NODE@"},
    {kSystemDate, "@SYSTEMDATE@"},
    {kSystemTime, "@SYSTEMTIME@"},
    {kMenuTitle, "@MENU@"},
    {kListCommands, "@LISTCOMMANDS@"},
    {kAlias, "@ALIAS@"},
}};

std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

std::string CommandList() {
  const MenuState& state = State();
  std::string list = "[";
  for (int i = 1; i < state.commandCount; ++i) {
    list = door::Cut(list + state.commands[size_t(i)].commandKey + ",", kMaxCommandList);
  }
  if (state.commandCount > 0) list += state.commands[size_t(state.commandCount)].commandKey;
  return door::Cut(list + "]:", kMaxCommandList);
}

std::string MacroValue(Macro macro) {
  const door::DoorSession& s = door::Session();
  const MenuState& state = State();
  switch (macro) {
    case kFirst:
      return s.callerFirstName;
    case kUser:
      return s.callerName;
    case kSysopName:
      return s.sysopName;
    case kBoardName:
      return s.bbsName;
    case kSecurity:
      return std::to_string(s.securityLevel);
    case kPhone:
      return s.callerPhone;
    case kCity:
      return s.callerCity;
    case kBaudRate:
      return std::to_string(s.baudRate);
    case kTimeOn:
      return std::to_string(state.minutesOn);
    case kTimeLeft:
      return std::to_string(state.minutesLeft);
    case kNode:
      return std::to_string(s.nodeNumber);
    case kSystemDate: {
      host::TimeOfDay now = host::TheHost().clock->Now();
      return TwoDigits(now.month) + "/" + TwoDigits(now.day) + "/" + TwoDigits(now.year);
    }
    case kSystemTime: {
      host::TimeOfDay now = host::TheHost().clock->Now();
      return TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
    }
    case kMenuTitle:
      return MenuTitleFor(state.currentMenu) + " Menu";
    case kListCommands:
      return CommandList();
    case kAlias:
      return s.callerAlias;
  }
  return {};
}

// Where the "@"s of `text` (at most kMaxLine bytes) lie, kept up to date
// as values go in, so the line is searched once; and which bytes follow
// them, so that a macro whose second letter follows none is not looked for.
struct AtSigns {
  std::array<uint8_t, kMaxLine> at;
  size_t count = 0;
  std::array<uint64_t, 4> follows{};  // a bit per byte value
  void Find(std::string_view text) {
    count = 0;
    for (const char* p = text.data(), *end = p + text.size();
         (p = static_cast<const char*>(std::memchr(p, '@', size_t(end - p)))) != nullptr; ++p)
      at[count++] = uint8_t(p - text.data());
    Mark(text);
  }
  void Mark(std::string_view text) {
    follows = {};
    for (size_t k = 0; k < count; ++k)
      if (at[k] + 1u < text.size()) {
        const uint8_t c = uint8_t(text[at[k] + 1u]);
        follows[c >> 6] |= uint64_t(1) << (c & 63);
      }
  }
  bool Follows(char letter) const {
    const uint8_t c = uint8_t(letter);
    return (follows[c >> 6] >> (c & 63)) & 1;
  }
  // `length` bytes at `from` became `value`, and the text was cut to `size`.
  void Replaced(size_t from, size_t length, std::string_view value, size_t size) {
    std::array<uint8_t, kMaxLine> old = at;
    const size_t oldCount = count;
    count = 0;
    size_t k = 0;
    for (; k < oldCount && old[k] < from; ++k) at[count++] = old[k];
    for (size_t i = 0; i < value.size() && from + i < size; ++i)
      if (value[i] == '@') at[count++] = uint8_t(from + i);
    for (; k < oldCount; ++k) {
      if (old[k] < from + length) continue;
      const size_t moved = old[k] - length + value.size();
      if (moved >= size) break;
      at[count++] = uint8_t(moved);
    }
  }
};

// The first occurrence of a macro name: every name starts with "@" and
// the letter after it tells most of them apart, so few candidates get the
// full comparison.
size_t FindMacro(const std::string& text, const AtSigns& signs, std::string_view name) {
  if (!signs.Follows(name[1])) return std::string::npos;
  for (size_t k = 0; k < signs.count; ++k) {
    const size_t at = signs.at[k];
    if (text.size() - at >= name.size() && text[at + 1] == name[1] &&
        text.compare(at, name.size(), name) == 0)
      return at;
  }
  return std::string::npos;
}

// One pass over the macro table: each macro's first occurrence only, and a
// value goes in before the later macros are looked for.
std::string Expand(const std::string& line, bool shortSet) {
  std::string text = door::Cut(line, kMaxLine);
  // Every macro name holds an "@"; most lines of a screen hold none.
  if (text.find('@') == std::string::npos) return text;
  AtSigns signs;
  signs.Find(text);
  for (const MacroName& m : kMacros) {
    if (shortSet && (m.macro == kMenuTitle || m.macro == kListCommands)) continue;
    size_t at = FindMacro(text, signs, m.name);
    if (at == std::string::npos) continue;
    const std::string value = MacroValue(m.macro);
    text.replace(at, m.name.size(), value);
    if (text.size() > kMaxLine) text.resize(kMaxLine);
    signs.Replaced(at, m.name.size(), value, text.size());
    signs.Mark(text);
  }
  return text;
}

char ModeLetter(const std::string& suffix) { return suffix.size() >= 2 ? suffix[1] : '\0'; }

}  // namespace

bool ScreenExists(const std::string& fileName) { return dos::CanOpenRead(fileName); }

std::string ResolveScreenSuffix(const std::string& baseName, const std::string& modeSuffix) {
  static constexpr std::string_view kRip[] = {"R", "A", "B"};
  static constexpr std::string_view kAnsi[] = {"A", "B"};
  static constexpr std::string_view kPlain[] = {"B"};
  static constexpr std::string_view kRipNeutral[] = {".RIP", ".ANS", ".BBS"};
  static constexpr std::string_view kAnsiNeutral[] = {".ANS", ".BBS"};
  static constexpr std::string_view kPlainNeutral[] = {".BBS"};

  std::span<const std::string_view> letters = kPlain, neutral = kPlainNeutral;
  switch (ModeLetter(modeSuffix)) {
    case 'R':
      letters = kRip;
      neutral = kRipNeutral;
      break;
    case 'A':
      letters = kAnsi;
      neutral = kAnsiNeutral;
      break;
    default:
      break;  // plain, and anything unknown: never more than the caller asked for
  }
  const std::string& language = State().languageCode;
  for (std::string_view letter : letters) {
    std::string candidate = "." + std::string(letter) + language;
    if (ScreenExists(baseName + candidate)) return candidate;
  }
  for (std::string_view candidate : neutral) {
    if (ScreenExists(baseName + std::string(candidate))) return std::string(candidate);
  }
  return ".NOT";
}

std::string ExpandMacros(const std::string& line) { return Expand(line, false); }

std::string ExpandMacrosShort(const std::string& line) { return Expand(line, true); }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

namespace {

// Writes `rest` up to its last colour code, each code as a colour change,
// and returns what follows it.
template <typename Write, typename SetColor>
std::string_view ColorCodes(std::string_view rest, Write write, SetColor setColor) {
  for (;;) {
    size_t at = rest.find("@X");
    if (at == std::string_view::npos) return rest;
    if (at > 0) write(rest.substr(0, at));
    // A code that the end of the line cuts short sets no colour.
    if (rest.size() - at < 4) return {};
    setColor(HexDigitValue(rest[at + 3]), HexDigitValue(rest[at + 2]));
    rest.remove_prefix(at + 4);
  }
}

}  // namespace

std::string ColorCodePass(const std::string& line) {
  return std::string(ColorCodes(
      line, [](std::string_view text) { door::DoorWrite(std::string(text)); },
      [](int foreground, int background) { door::DoorSetColor(foreground, background); }));
}

namespace {

// ColorCodePass for a screen's line, into the screen's writer.
std::string_view ColorCodePassTo(door::LineWriter& out, std::string_view rest) {
  return ColorCodes(
      rest, [&out](std::string_view text) { out.Write(text); },
      [&out](int foreground, int background) { out.SetColor(foreground, background); });
}

void StopOnReadError(door::LineWriter& out, const dos::TextReader& reader,
                     const std::string& fileName) {
  if (!reader.Failed()) return;
  out.Flush();
  door::DoorFatalIo(reader.Error(), "cannot read", fileName);
}

}  // namespace

void ShowScreen(const std::string& fileName) {
  dos::TextReader reader;
  if (!reader.Open(fileName)) return;
  door::LineWriter out;
  std::string_view line;
  std::string expanded;
  while (reader.ReadLineView(line)) {
    // Every macro name holds an "@": most lines go out as they stand.
    std::string_view text = line;
    if (line.find('@') != std::string_view::npos) {
      expanded = ExpandMacros(std::string(line));
      text = expanded;
    }
    out.Write(ColorCodePassTo(out, text));
    // The last line keeps the cursor at its end, where a prompt follows.
    if (!reader.Eof()) out.LineEnd();
  }
  StopOnReadError(out, reader, fileName);
  out.Flush();
}

void ShowScreenPlain(const std::string& fileName) {
  dos::TextReader reader;
  if (!reader.Open(fileName)) return;
  door::LineWriter out;
  std::string_view line;
  while (reader.ReadLineView(line)) {
    if (line.find('@') == std::string_view::npos) {
      out.WriteLine(line);
    } else {
      out.WriteLine(ExpandMacrosShort(std::string(line)));
    }
  }
  StopOnReadError(out, reader, fileName);
  out.Flush();
}

void ShowText(const std::string& text) { door::DoorWriteLine(ColorCodePass(ExpandMacros(text))); }

void ShowTextInline(const std::string& text) { door::DoorWrite(ColorCodePass(ExpandMacros(text))); }

void ApplyRipReset(const std::string& foundSuffix) {
  if (ModeLetter(State().modeSuffix) == 'R' && ModeLetter(foundSuffix) != 'R') {
    door::DoorShowFile("postrip.rip", false);
  }
}

}  // namespace menu
