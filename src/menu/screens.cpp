// SPDX-License-Identifier: BSD-2-Clause
#include "menu/screens.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A macro's bit in a set is its place in the table.
static_assert([] {
  for (size_t m = 0; m < kMacros.size(); ++m)
    if (size_t(kMacros[m].macro) != m) return false;
  return true;
}());

std::string CommandList() {
  const MenuState& state = State();
  std::string list = "[";
  for (int i = 1; i < state.commandCount; ++i) {
    list = door::Cut(list + state.commands[size_t(i)].commandKey + ",", kMaxCommandList);
  }
  if (state.commandCount > 0) list += state.commands[size_t(state.commandCount)].commandKey;
  return door::Cut(list + "]:", kMaxCommandList);
}

// Calls `found` with the index of every "@" of `text`, in order: eight
// or sixteen bytes at a time, as most of a line holds none. With `padded`,
// the text may be read 16 bytes past its end, where there is no "@".
template <bool padded = false, typename Found>
void ForEachAt(const char* text, size_t size, Found found) {
#if defined(__SSE2__)
  if constexpr (padded) {
    const __m128i sign = _mm_set1_epi8('@');
    for (size_t i = 0; i < size; i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      for (auto mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, sign))); mask != 0;
           mask &= mask - 1)
        found(i + size_t(std::countr_zero(mask)));
    }
    return;
  }
#endif
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    for (; padded ? i < size : i + 8 <= size; i += 8) {
      uint64_t word;
      std::memcpy(&word, text + i, 8);
      const uint64_t x = word ^ 0x4040404040404040ull;  // an "@" becomes a zero byte
      // The top bit of each zero byte, exactly (no borrow runs between bytes).
      for (uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7); zero != 0; zero &= zero - 1)
        found(i + size_t(std::countr_zero(zero) >> 3));
    }
  }
  for (; i < size; ++i)
    if (text[i] == '@') found(i);
}

// The macro a name's length and two of its letters point to, to be
// confirmed by a comparison: every name is "@", capitals and "@", and no
// two names share a slot.
constexpr size_t NameSlot(size_t length, char first, char third_last) {
  return (length + 3u * uint8_t(first) + 5u * uint8_t(third_last)) & 31u;
}

constexpr std::array<int8_t, 32> NameSlots() {
  std::array<int8_t, 32> slots{};
  for (int8_t& s : slots) s = -1;
  for (size_t m = 0; m < kMacros.size(); ++m) {
    const std::string_view name = kMacros[m].name;
    slots[NameSlot(name.size(), name[1], name[name.size() - 4])] = int8_t(m);
  }
  return slots;
}

constexpr std::array<int8_t, 32> kNameSlots = NameSlots();

static_assert(
    [] {
      int filled = 0;
      for (int8_t s : kNameSlots) filled += s >= 0;
      return filled == int(kMacros.size());
    }(),
    "two macro names share a slot");

constexpr size_t kShortestName = 6, kLongestName = 14;

// The letters of each name (between its two "@"s) as two little-endian
// words, for a comparison in two loads.
constexpr std::array<std::array<uint64_t, 2>, kMacros.size()> NameWords() {
  std::array<std::array<uint64_t, 2>, kMacros.size()> words{};
  for (size_t m = 0; m < kMacros.size(); ++m) {
    const std::string_view name = kMacros[m].name;
    for (size_t i = 1; i + 1 < name.size(); ++i)
      words[m][(i - 1) / 8] |= uint64_t(uint8_t(name[i])) << ((i - 1) % 8 * 8);
  }
  return words;
}

constexpr std::array<std::array<uint64_t, 2>, kMacros.size()> kNameWords = NameWords();

// Whether the `letters` bytes at `text` (which may be read 16 bytes on)
// are those of macro m.
bool LettersOf(size_t m, const char* text, size_t letters) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t word[2];
    std::memcpy(word, text, 16);
    const uint64_t low = letters >= 8 ? ~uint64_t(0) : (uint64_t(1) << (letters * 8)) - 1u;
    const uint64_t high = letters > 8 ? (uint64_t(1) << ((letters - 8) * 8)) - 1u : 0;
    return (word[0] & low) == kNameWords[m][0] && (word[1] & high) == kNameWords[m][1];
  } else {
    return std::memcmp(text, kMacros[m].name.data() + 1, letters) == 0;
  }
}

// A number's text, made again only when the number has changed.
struct NumberText {
  long value = 0;
  bool made = false;
  uint8_t size = 0;
  std::array<char, 24> text;
  std::string_view Of(long v) {
    if (!made || v != value) {
      value = v;
      made = true;
      size = uint8_t(std::to_chars(text.data(), text.data() + text.size(), v).ptr - text.data());
    }
    return {text.data(), size};
  }
};

// Expands lines into a buffer of its own, in place: no allocation per line
// or per value. Where the "@"s of the line lie and which macro name, if
// any, runs from each "@" to the next is found once per line and kept up
// to date as values go in, so each macro's first occurrence is a look in a
// short list, and every line, whatever its values hold, takes the one
// path. Values that cannot change while a screen is shown are taken once;
// the clock and the minutes, which may move on during a long screen, are
// read at each use, a number formatted again only when it has changed.
class MacroExpander {
 public:
  // The short set leaves the menu title and the command list out.
  explicit MacroExpander(bool shortSet)
      : names_(shortSet ? ~((1u << kMenuTitle) | (1u << kListCommands)) : ~0u) {}

  // Each macro of the table in its order: its first occurrence only, and a
  // value goes in before the later macros are looked for; the line is cut
  // to kMaxLine bytes first and after every value. The result stays valid
  // until the next call.
  std::string_view Expand(std::string_view line) {
    size_ = std::min(line.size(), kMaxLine);
    std::memcpy(text_.data(), line.data(), size_);
    std::memset(text_.data() + size_, 0, 16);
    size_t count = 0;
    uint32_t* sign = signs_.data();
    ForEachAt<true>(text_.data(), size_, [&count, sign](size_t i) { sign[count++] = uint32_t(i); });
    count_ = count;
    if (count < 2) return {text_.data(), size_};
    uint32_t pending = 0;  // a superset of the macros still to look for
    for (size_t k = 0; k + 1 < count; ++k) pending |= Name(k);
    sign[count - 1] &= kAtBits;
    while (pending != 0) {
      const int m = std::countr_zero(pending);
      pending &= pending - 1;
      size_t k = 0;
      const uint32_t named = uint32_t(m + 1) << 16;
      while (k + 1 < count_ && (sign[k] & ~kAtBits) != named) ++k;
      if (k + 1 >= count_) continue;
      bool holdsAt = false;
      const std::string_view value = ValueOf(size_t(m), holdsAt);
      // A name that a value made counts only for the macros after this one.
      pending |= Replace(k, kMacros[size_t(m)].name.size(), value, holdsAt) & ~((2u << m) - 1u);
    }
    return {text_.data(), size_};
  }

 private:
  // An "@" of the line in one word: where it lies (the low 16 bits), and
  // one more than the macro whose name runs from it to the next "@" (0 for
  // none, and for the last), so that moving it along is one addition.
  static constexpr uint32_t kAtBits = 0xFFFF;

  // Finds which macro's name runs from the k-th "@" to the next; gives its
  // bit, or 0.
  uint32_t Name(size_t k) {
    signs_[k] &= kAtBits;
    const size_t length = (signs_[k + 1] & kAtBits) - (signs_[k] & kAtBits) + 1u;
    if (length < kShortestName || length > kLongestName) return 0;
    const char* at = text_.data() + (signs_[k] & kAtBits);
    const int m = kNameSlots[NameSlot(length, at[1], at[length - 4])];
    if (m < 0 || kMacros[size_t(m)].name.size() != length ||
        !LettersOf(size_t(m), at + 1, length - 2))
      return 0;
    if (((names_ >> m) & 1u) == 0) return 0;
    signs_[k] |= uint32_t(m + 1) << 16;
    return 1u << m;
  }

  // The name of `length` bytes at the k-th "@" becomes `value`, and the
  // text is cut to kMaxLine; the "@" list is moved along in place. Gives
  // the bits of the names that now start at the "@"s around and inside the
  // value.
  uint32_t Replace(size_t k, size_t length, std::string_view value, bool holdsAt) {
    const size_t from = signs_[k] & kAtBits;
    const size_t grown = size_ - length + value.size();
    const size_t newSize = std::min(kMaxLine, grown);
    const size_t kept = std::min(value.size(), kMaxLine - from);
    if (from + kept < newSize)
      std::memmove(text_.data() + from + kept, text_.data() + from + length, newSize - from - kept);
    std::memcpy(text_.data() + from, value.data(), kept);
    size_t signs = 0;
    if (holdsAt) ForEachAt(value.data(), kept, [&signs](size_t) { ++signs; });
    // The "@"s after the name (its own two are at k and k + 1) that the cut
    // leaves, moved along.
    uint32_t* sign = signs_.data();
    size_t moved = count_ - k - 2;
    if (newSize < grown)
      for (moved = 0; k + 2 + moved < count_ &&
                      (sign[k + 2 + moved] & kAtBits) - length + value.size() < newSize;)
        ++moved;
    const size_t to = k + signs, source = k + 2;
    // Where the text after the name now lies; no borrow or carry reaches
    // the macro's bits, as every "@" moved lies past the name and before
    // the cut.
    const uint32_t by = uint32_t(value.size() - length);
    auto move = [sign, to, source, by](size_t r) { sign[to + r] = sign[source + r] + by; };
    if (to <= source)
      for (size_t r = 0; r < moved; ++r) move(r);
    else
      for (size_t r = moved; r-- > 0;) move(r);
    if (signs > 0) {
      size_t r = k;
      ForEachAt(value.data(), kept, [&r, sign, from](size_t i) { sign[r++] = uint32_t(from + i); });
    }
    count_ = k + signs + moved;
    size_ = newSize;
    if (count_ == 0) return 0;
    sign[count_ - 1] &= kAtBits;
    // The names that can have changed: those from the "@" before the value
    // to the first after it.
    uint32_t names = 0;
    for (size_t j = k > 0 ? k - 1 : 0; j < k + signs && j + 1 < count_; ++j) names |= Name(j);
    return names;
  }

  std::string_view TwoDigits(int a, char separator, int b, int c = -1) {
    char* p = clock_.data();
    for (int v : {a, b, c}) {
      if (v < 0) break;
      if (p != clock_.data()) *p++ = separator;
      *p++ = char('0' + v % 100 / 10);
      *p++ = char('0' + v % 10);
    }
    return {clock_.data(), size_t(p - clock_.data())};
  }

  // The value of macro m, and whether it may hold an "@". The caller's
  // fields, the board's, the node's and the menu's cannot change while a
  // screen is shown and are taken once, at their second use (as much of
  // them as a line can hold, in a copy of the expander's own), so that a
  // single text pays for no copy; the minutes and the clock are read at
  // every use, and hold no "@".
  std::string_view ValueOf(size_t m, bool& holdsAt) {
    constexpr uint32_t kChanging =
        (1u << kTimeOn) | (1u << kTimeLeft) | (1u << kSystemDate) | (1u << kSystemTime);
    const Macro macro = kMacros[m].macro;
    if ((kChanging >> m) & 1u) return Value(macro);
    Known& known = known_[m];
    if (known.uses < 2) {
      const std::string_view value = Value(macro);
      if (++known.uses < 2) {
        holdsAt = true;  // not known: the value is searched where it goes in
        return value;
      }
      known.size = uint8_t(std::min(value.size(), kMaxLine));
      std::memcpy(known.bytes.data(), value.data(), known.size);
      known.holdsAt = std::memchr(known.bytes.data(), '@', known.size) != nullptr;
    }
    holdsAt = known.holdsAt;
    return {known.bytes.data(), known.size};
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
        return numbers_[0].Of(s.securityLevel);
      case kPhone:
        return s.callerPhone;
      case kCity:
        return s.callerCity;
      case kBaudRate:
        return numbers_[1].Of(s.baudRate);
      case kTimeOn:
        return numbers_[2].Of(state.minutesOn);
      case kTimeLeft:
        return numbers_[3].Of(state.minutesLeft);
      case kNode:
        return numbers_[4].Of(s.nodeNumber);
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

  uint32_t names_;  // a bit per macro of the set
  // Sixteen zeros follow the line when it is read; a name is compared in
  // two words, which may reach 16 bytes past the last "@".
  std::array<char, kMaxLine + 17> text_;
  size_t size_ = 0;
  std::array<uint32_t, kMaxLine> signs_;
  size_t count_ = 0;
  std::array<NumberText, 5> numbers_;
  struct Known {
    std::array<char, kMaxLine> bytes;
    uint8_t size = 0, uses = 0;
    bool holdsAt = false;
  };
  std::array<Known, kMacros.size()> known_;
  std::array<char, 8> clock_;
  std::optional<std::string> menuTitle_, commandList_;
};

char ModeLetter(const std::string& suffix) { return suffix.size() >= 2 ? suffix[1] : '\0'; }

}  // namespace

std::string ResolveScreenSuffix(const std::string& baseName, const std::string& modeSuffix) {
  dos::TextReader found;
  return ResolveScreenSuffix(baseName, modeSuffix, found);
}

std::string ResolveScreenSuffix(const std::string& baseName, const std::string& modeSuffix,
                                dos::TextReader& found) {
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
  // The candidates are looked up in one listing of the screens' directory;
  // the open that finds one is the one its show reads.
  const dos::ListingScope listing;
  for (std::string_view letter : letters) {
    std::string candidate = "." + std::string(letter) + language;
    if (found.Open(baseName + candidate)) return candidate;
  }
  for (std::string_view candidate : neutral) {
    if (found.Open(baseName + std::string(candidate))) return std::string(candidate);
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

bool ShowScreen(const std::string& fileName) {
  dos::TextReader reader;
  if (!reader.Open(fileName)) return false;
  ShowScreen(reader, fileName);
  return true;
}

void ShowScreen(dos::TextReader& reader, const std::string& fileName) {
  door::LineWriter out;
  MacroExpander macros(false);
  std::string_view line;
  for (;;) {
    WriteWholeLines(out, reader);
    if (!reader.ReadLineView(line)) break;
    // Every macro name and colour code holds an "@": most lines go out as
    // they stand.
    const std::string_view rest =
        line.find('@') == std::string_view::npos ? line : ColorCodePassTo(out, macros.Expand(line));
    // The last line keeps the cursor at its end, where a prompt follows.
    if (reader.Eof())
      out.Write(rest);
    else
      out.WriteLine(rest);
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
