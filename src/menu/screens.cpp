// SPDX-License-Identifier: BSD-2-Clause
#include "menu/screens.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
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

std::string CommandList() {
  const MenuState& state = State();
  std::string list = "[";
  for (int i = 1; i < state.commandCount; ++i) {
    list = door::Cut(list + state.commands[size_t(i)].commandKey + ",", kMaxCommandList);
  }
  if (state.commandCount > 0) list += state.commands[size_t(state.commandCount)].commandKey;
  return door::Cut(list + "]:", kMaxCommandList);
}

// Where the "@"s of the text lie, kept up to date as values go in, so the
// line is searched once; and which bytes follow them (a superset: a bit
// stays set after its "@" has gone), so that a macro whose second letter
// follows none is not looked for.
struct AtSigns {
  std::array<uint8_t, kMaxLine> at;
  size_t count = 0;
  std::array<uint64_t, 4> follows{};  // a bit per byte value
  void Find(const char* text, size_t size) {
    count = 0;
    follows = {};
    // A plain loop: a memchr call per "@" costs more on lines this short.
    for (size_t i = 0; i < size; ++i)
      if (text[i] == '@') at[count++] = uint8_t(i);
    Mark(text, size, 0, count);
  }
  // Marks the bytes after the "@"s from index `first` to before `last`.
  void Mark(const char* text, size_t size, size_t first, size_t last) {
    for (size_t k = first; k < last; ++k)
      if (at[k] + 1u < size) {
        const uint8_t c = uint8_t(text[at[k] + 1u]);
        follows[c >> 6] |= uint64_t(1) << (c & 63);
      }
  }
  bool Follows(char letter) const {
    const uint8_t c = uint8_t(letter);
    return (follows[c >> 6] >> (c & 63)) & 1;
  }
};

// Expands lines into a buffer of its own, in place: no allocation per line
// or per value. The menu title and the command list cannot change while a
// screen is shown and are made once; the other values are read where they
// stand (or formatted into a small buffer) at each use, as the clock and
// the minutes may move on during a long screen.
class MacroExpander {
 public:
  explicit MacroExpander(bool shortSet) : shortSet_(shortSet) {}

  // One pass over the macro table: each macro's first occurrence only, and
  // a value goes in before the later macros are looked for; the line is
  // cut to kMaxLine bytes first and after every value. The result stays
  // valid until the next call.
  std::string_view Expand(std::string_view line) {
    size_ = std::min(line.size(), kMaxLine);
    std::memcpy(text_.data(), line.data(), size_);
    // Every macro name holds an "@"; most lines of a screen hold none.
    if (std::memchr(text_.data(), '@', size_) == nullptr) return {text_.data(), size_};
    signs_.Find(text_.data(), size_);
    if (OnePass()) return {text_.data(), size_};
    for (const MacroName& m : kMacros) {
      if (shortSet_ && (m.macro == kMenuTitle || m.macro == kListCommands)) continue;
      const size_t k = Find(m.name);
      if (k < signs_.count) Replace(k, m.name.size(), Value(m.macro));
    }
    return {text_.data(), size_};
  }

 private:
  // The macro whose name lies between the k-th and the next "@", or -1.
  int NameAt(size_t k) const {
    const size_t length = signs_.at[k + 1] - signs_.at[k] + 1u;
    const char* at = text_.data() + signs_.at[k];
    for (size_t m = 0; m < kMacros.size(); ++m) {
      const std::string_view name = kMacros[m].name;
      if (name.size() == length && name[1] == at[1] && std::memcmp(at, name.data(), length) == 0)
        return shortSet_ && (kMacros[m].macro == kMenuTitle || kMacros[m].macro == kListCommands)
                   ? -1
                   : int(m);
    }
    return -1;
  }

  // The common line in one pass, where that is sure to give what the table
  // order gives: names that share no "@", each once, values without "@", no
  // cut, and between any two "@"s that are not a name a byte that is no
  // capital letter, so no join of the text around a value makes a new name.
  // False, with the text untouched, when the line needs the table order.
  bool OnePass() {
    std::array<int8_t, kMaxLine> macroAt;  // per "@": the macro starting there, or -1
    uint32_t seen = 0;
    size_t grown = size_;
    for (size_t k = 0; k + 1 < signs_.count; ++k) {
      const int m = NameAt(k);
      const bool closesName = k > 0 && macroAt[k - 1] >= 0;
      macroAt[k] = -1;
      if (m < 0 || closesName) {
        if (m >= 0) return false;  // two names share this "@"
        const char* p = text_.data() + signs_.at[k] + 1;
        const char* end = text_.data() + signs_.at[k + 1];
        while (p < end && *p >= 'A' && *p <= 'Z') ++p;
        if (p == end) return false;
        continue;
      }
      if ((seen >> m) & 1) return false;
      seen |= 1u << m;
      macroAt[k] = int8_t(m);
      const std::string_view value = Value(kMacros[size_t(m)].macro);
      if (std::memchr(value.data(), '@', value.size()) != nullptr) return false;
      if (value.size() > kMacros[size_t(m)].name.size())
        grown += value.size() - kMacros[size_t(m)].name.size();
      if (grown > kMaxLine) return false;
    }
    if (seen == 0) return true;
    std::array<char, kMaxLine> out;
    size_t size = 0, from = 0;
    for (size_t k = 0; k + 1 < signs_.count; ++k) {
      if (macroAt[k] < 0) continue;
      const MacroName& m = kMacros[size_t(macroAt[k])];
      const std::string_view value = Value(m.macro);
      std::memcpy(out.data() + size, text_.data() + from, signs_.at[k] - from);
      size += signs_.at[k] - from;
      std::memcpy(out.data() + size, value.data(), value.size());
      size += value.size();
      from = signs_.at[k] + m.name.size();
      ++k;
    }
    std::memcpy(out.data() + size, text_.data() + from, size_ - from);
    size_ = size + size_ - from;
    std::memcpy(text_.data(), out.data(), size_);
    return true;
  }

  // The index in signs_ of the first occurrence of `name`, or signs_.count.
  // Every name starts with "@" and the letter after it tells most of them
  // apart, so few candidates get the full comparison.
  size_t Find(std::string_view name) const {
    if (!signs_.Follows(name[1])) return signs_.count;
    for (size_t k = 0; k < signs_.count; ++k) {
      const size_t at = signs_.at[k];
      if (size_ - at >= name.size() && text_[at + 1] == name[1] &&
          std::memcmp(text_.data() + at, name.data(), name.size()) == 0)
        return k;
    }
    return signs_.count;
  }

  // The name of `length` bytes at the k-th "@" becomes `value`, and the
  // text is cut to kMaxLine; the "@" list is moved along in place.
  void Replace(size_t k, size_t length, std::string_view value) {
    const size_t from = signs_.at[k];
    const size_t newSize = std::min(kMaxLine, size_ - length + value.size());
    const size_t kept = std::min(value.size(), kMaxLine - from);
    if (from + kept < newSize)
      std::memmove(text_.data() + from + kept, text_.data() + from + length, newSize - from - kept);
    std::memcpy(text_.data() + from, value.data(), kept);
    // The "@"s past the name (the name's own two are the first of them to go).
    size_t rest = k;
    while (rest < signs_.count && signs_.at[rest] < from + length) ++rest;
    size_t inValue = 0;
    for (size_t i = 0; i < kept; ++i) inValue += value[i] == '@';
    size_t moved = 0;
    for (size_t r = rest; r < signs_.count; ++r, ++moved)
      if (signs_.at[r] - length + value.size() >= newSize) break;
    std::memmove(signs_.at.data() + k + inValue, signs_.at.data() + rest, moved);
    for (size_t r = k + inValue; r < k + inValue + moved; ++r)
      signs_.at[r] = uint8_t(signs_.at[r] - length + value.size());
    for (size_t i = 0, r = k; i < kept; ++i)
      if (value[i] == '@') signs_.at[r++] = uint8_t(from + i);
    signs_.count = k + inValue + moved;
    size_ = newSize;
    // The letters after the "@"s that can have changed: the one before the
    // value, the value's own and the first after it.
    signs_.Mark(text_.data(), size_, k > 0 ? k - 1 : 0, std::min(signs_.count, k + inValue + 1));
  }

  std::string_view Number(long value) {
    const auto end = std::to_chars(number_.data(), number_.data() + number_.size(), value).ptr;
    return {number_.data(), size_t(end - number_.data())};
  }

  std::string_view TwoDigits(int a, char separator, int b, int c = -1) {
    char* p = number_.data();
    for (int v : {a, b, c}) {
      if (v < 0) break;
      if (p != number_.data()) *p++ = separator;
      *p++ = char('0' + v % 100 / 10);
      *p++ = char('0' + v % 10);
    }
    return {number_.data(), size_t(p - number_.data())};
  }

  std::string_view Value(Macro macro) {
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
        return Number(s.securityLevel);
      case kPhone:
        return s.callerPhone;
      case kCity:
        return s.callerCity;
      case kBaudRate:
        return Number(s.baudRate);
      case kTimeOn:
        return Number(state.minutesOn);
      case kTimeLeft:
        return Number(state.minutesLeft);
      case kNode:
        return Number(s.nodeNumber);
      case kSystemDate: {
        const host::TimeOfDay now = host::TheHost().clock->Now();
        return TwoDigits(now.month, '/', now.day, now.year);
      }
      case kSystemTime: {
        const host::TimeOfDay now = host::TheHost().clock->Now();
        return TwoDigits(now.hour, ':', now.minute);
      }
      case kMenuTitle:
        if (!menuTitle_) menuTitle_ = MenuTitleFor(state.currentMenu) + " Menu";
        return *menuTitle_;
      case kListCommands:
        if (!commandList_) commandList_ = CommandList();
        return *commandList_;
      case kAlias:
        return s.callerAlias;
    }
    return {};
  }

  bool shortSet_;
  std::array<char, kMaxLine> text_;
  size_t size_ = 0;
  AtSigns signs_;
  std::array<char, 24> number_;
  std::optional<std::string> menuTitle_, commandList_;
};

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
  // The candidates are looked up in one listing of the screens' directory.
  const dos::ListingScope listing;
  for (std::string_view letter : letters) {
    std::string candidate = "." + std::string(letter) + language;
    if (ScreenExists(baseName + candidate)) return candidate;
  }
  for (std::string_view candidate : neutral) {
    if (ScreenExists(baseName + std::string(candidate))) return std::string(candidate);
  }
  return ".NOT";
}

std::string ExpandMacros(const std::string& line) {
  return std::string(MacroExpander(false).Expand(line));
}

std::string ExpandMacrosShort(const std::string& line) {
  return std::string(MacroExpander(true).Expand(line));
}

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

// A screen's lines without "@" (no macro, no colour code), most of every
// screen, go out a window at a time; the reader is left at the next line
// that needs the line-at-a-time path.
void WriteWholeLines(door::LineWriter& out, dos::TextReader& reader) {
  size_t lines = 0;
  reader.Consume(out.WriteWholeLines(reader.Window(), '@', dos::TextReader::kMaxLine,
                                     std::numeric_limits<size_t>::max(), lines));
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
  MacroExpander macros(false);
  std::string_view line;
  for (;;) {
    WriteWholeLines(out, reader);
    if (!reader.ReadLineView(line)) break;
    // Every macro name and colour code holds an "@": most lines go out as
    // they stand.
    if (line.find('@') == std::string_view::npos)
      out.Write(line);
    else
      out.Write(ColorCodePassTo(out, macros.Expand(line)));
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
  MacroExpander macros(true);
  std::string_view line;
  for (;;) {
    WriteWholeLines(out, reader);
    if (!reader.ReadLineView(line)) break;
    out.WriteLine(line.find('@') == std::string_view::npos ? line : macros.Expand(line));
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
