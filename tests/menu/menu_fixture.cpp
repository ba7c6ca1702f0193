// SPDX-License-Identifier: BSD-2-Clause
#include "menu_fixture.h"

#include "menu/language.h"
#include "menu/state.h"
#include "menu/titles.h"
#include "runtime/session.h"

namespace menutest {

// Gives each menu test a directory, session and title table of its own. SetUp enters the scratch
// directory before it writes anything, since UseTitles puts Velmora.cfg there and then loads the
// titles from it. The door fixture's SetUp runs first and its TearDown last, as the steps between
// build on its session.
std::string DosText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

void MenuTest::SetUp() {
  DoorTest::SetUp();
  cwd_ = std::make_unique<testsupport::ScopedChdir>(dir_.Path());
  menu::ResetState();
  menu::Language() = menu::LanguageTexts{};
  door::DoorSession& s = S();
  s.configFile = "Velmora.cfg";
  s.ansiEnabled = false;
  // The session starts now on the fake clock, so the caller has time left.
  host::TimeOfDay now = Fake().clock.Now();
  s.sessionStartHour = uint16_t(now.hour);
  s.sessionStartMinute = uint16_t(now.minute);
  s.sessionStartSecond = uint16_t(now.second);
  UseTitles({});
}

void MenuTest::TearDown() {
  // The scratch directory is left before the door fixture is taken down.
  cwd_.reset();
  DoorTest::TearDown();
}

void MenuTest::UseTitles(const std::vector<std::string>& titleLines) {
  std::vector<std::string> lines = {"TRIBBS", ".", "Test BBS", "Test Sysop", "0", "YES", "YES"};
  lines.insert(lines.end(), titleLines.begin(), titleLines.end());
  WriteLines("Velmora.cfg", lines);
  menu::LoadMenuTitles();
}

void MenuTest::RemoteCaller(bool ansi) {
  MakeRemote(2400);
  S().ansiEnabled = ansi;
}

std::vector<std::string> MarkersIn(const std::string& sent) {
  std::vector<std::string> markers;
  size_t at = 0;
  while ((at = sent.find('<', at)) != std::string::npos) {
    size_t end = sent.find('>', at);
    // A "<" that is never closed ends the search: "<a>x<b" gives just "a".
    if (end == std::string::npos) break;
    markers.push_back(sent.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return markers;
}

}  // namespace menutest
