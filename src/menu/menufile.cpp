// SPDX-License-Identifier: BSD-2-Clause
#include "menu/menufile.h"

#include <array>
#include <string_view>

#include "menu/state.h"
#include "platform/dosfile.h"
#include "platform/textreader.h"
#include "runtime/session.h"

namespace menu {

namespace {

constexpr std::array<std::string_view, 21> kKeywords = {
    "COMM",     "MENU",     "TOGGLE",   "EXIT",     "DISPLAY",   "PAGE",      "BYE",
    "TRIBMAIN", "TRIBFILE", "TRIBMESS", "TRIBDOOR", "TRIBSYS",   "TRIBLOG",   "DISPLAYA",
    "DISPLAYX", "PMENU",    "PCOMM",    "PDISPLAY", "PDISPLAYA", "PDISPLAYX", "EXPERT",
};

constexpr size_t kMaxArgument = 80;

// A required level is a signed 16-bit number with leading blanks allowed;
// anything else (empty, trailing blanks, letters, out of range) counts as 0.
int16_t RequiredLevel(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  if (i == field.size()) return 0;
  int32_t value = 0;
  for (; i < field.size(); ++i) {
    char c = field[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > 32768) return 0;
  }
  if (negative) value = -value;
  if (value > 32767) return 0;
  return int16_t(value);
}

// Splits off the text before the next comma. Without a comma the field is
// empty and the whole rest stays, so a short line degrades field by field.
std::string_view TakeField(std::string_view& rest) {
  size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return {};
  std::string_view field = rest.substr(0, comma);
  rest.remove_prefix(comma + 1);
  return field;
}

}  // namespace

uint8_t CommandTypeFor(const std::string& upperKeyword) {
  for (size_t i = 0; i < kKeywords.size(); ++i) {
    if (kKeywords[i] == upperKeyword) return uint8_t(i);
  }
  return kNoCommand;
}

bool ParseMenuLine(std::string_view line, int16_t securityLevel, MenuCommand& out) {
  std::string_view rest = line;
  int16_t required = RequiredLevel(TakeField(rest));
  if (securityLevel < required) return false;

  std::string keyword = door::UpperCaseText(std::string(TakeField(rest)));
  // Every slot gets its kind set, so a line with an unknown keyword never
  // inherits the kind of whatever the slot held in the previous load.
  out.commandType = CommandTypeFor(keyword);
  std::string_view key = TakeField(rest);
  out.commandKey = keyword.empty() || key.empty() ? std::string() : std::string(1, key[0]);
  out.commandArgument = door::Cut(std::string(rest), kMaxArgument);
  return true;
}

void LoadMenu(const std::string& fileName) {
  MenuState& state = State();
  state.commandCount = 0;
  dos::TextReader reader;
  if (!reader.Open(fileName)) door::DoorFatalIo(reader.Error(), "menu file", fileName);
  int16_t level = door::Session().securityLevel;
  std::string_view line;
  // Once the table is full no later line can take a slot, so the rest of a
  // huge file is not read.
  while (state.commandCount < kMaxCommands && reader.ReadLineView(line)) {
    MenuCommand command;
    if (ParseMenuLine(line, level, command)) {
      state.commands[size_t(++state.commandCount)] = std::move(command);
    }
  }
  if (reader.Failed()) door::DoorFatalIo(reader.Error(), "menu file", fileName);
  reader.Close();
}

}  // namespace menu
