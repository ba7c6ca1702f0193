// SPDX-License-Identifier: BSD-2-Clause
#include "menu/titles.h"

#include <array>
#include <vector>

#include "platform/dosfile.h"
#include "platform/textreader.h"
#include "runtime/session.h"

namespace menu {

namespace {

constexpr int kConfigLinesBeforeTitles = 7;
constexpr size_t kMaxName = 8;
constexpr size_t kMaxTitle = 10;

// Entry 0 stays empty so that entry numbers read as in the configuration.
std::array<MenuTitleEntry, kMaxMenuTitles + 1> g_titles;
int g_titleCount = 0;

// The session keeps 7 + 400 = 407 lines, exactly what this table can use, so loading from kept
// lines and from the file stop at the same entry.
static_assert(door::kKeptConfigurationLines == size_t(kConfigLinesBeforeTitles + kMaxMenuTitles));

// Callers check g_titleCount against kMaxMenuTitles first, since the increment here has no bound
// of its own; it also leaves slot 0 unwritten.
void AddTitle(const std::string& line) {
  MenuTitleEntry& entry = g_titles[size_t(++g_titleCount)];
  size_t comma = line.find(',');
  if (comma == std::string::npos) {
    // A later load reuses the slots, so an old name has to be cleared here.
    entry.name.clear();
    entry.title = door::Cut(line, kMaxTitle);
  } else {
    // Only the first comma splits: "main,A,B" gives the name MAIN and the title "A,B".
    entry.name = door::UpperCaseText(door::Cut(line.substr(0, comma), kMaxName));
    entry.title = door::Cut(line.substr(comma + 1), kMaxTitle);
  }
}

}  // namespace

void LoadMenuTitles() {
  g_titleCount = 0;
  const door::DoorSession& session = door::Session();
  const std::string& config = session.configFile;
  if (session.configKept) {
    // The lines the start read: the file is not read a second time.
    const std::vector<std::string>& lines = session.configLines;
    // Index 7 is the eighth line; a configuration of seven lines or fewer leaves the table empty.
    for (size_t i = kConfigLinesBeforeTitles; i < lines.size() && g_titleCount < kMaxMenuTitles; ++i)
      AddTitle(lines[i]);
    if (session.configError != dos::kOk) door::DoorFatalIo(session.configError, "cannot read", config);
    return;
  }
  dos::TextReader reader;
  if (!reader.Open(config)) door::DoorFatalIo(reader.Error(), "configuration file", config);
  for (int i = 0; i < kConfigLinesBeforeTitles; ++i) reader.SkipLine();
  std::string line;
  while (g_titleCount < kMaxMenuTitles && reader.ReadLine(line)) AddTitle(line);
  // A read that fails once the file is open is the stop, not a short table.
  if (reader.Failed()) door::DoorFatalIo(reader.Error(), "cannot read", config);
  reader.Close();
}

int FindMenuTitle(const std::string& menuName) {
  std::string name = door::UpperCaseText(menuName);
  int found = 0;
  for (int i = 1; i <= g_titleCount; ++i) {
    // No early exit: with the same name in entries 2 and 5, the result is 5.
    if (g_titles[size_t(i)].name == name) found = i;
  }
  return found;
}

std::string MenuTitleFor(const std::string& menuName) {
  int number = FindMenuTitle(menuName);
  return number == 0 ? menuName : g_titles[size_t(number)].title;
}

int MenuTitleCount() { return g_titleCount; }

const MenuTitleEntry& MenuTitle(int number) {
  // Entry 0 is never written, so a number out of range gives an empty name and title.
  if (number < 1 || number > g_titleCount) return g_titles[0];
  return g_titles[size_t(number)];
}

}  // namespace menu
