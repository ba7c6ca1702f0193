// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/actlog.h"

#include "handoff/nodefiles.h"
#include "handoff/records/records.h"
#include "menu/state.h"
#include "menu/titles.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/rewrite.h"
#include "platform/textreader.h"
#include "runtime/session.h"

namespace handoff {

namespace {

std::string TimeNow() {
  const host::TimeOfDay t = host::TheHost().clock->Now();
  return records::TimeText(t.hour, t.minute);
}

std::string Title(const std::string& menuName) { return menu::MenuTitleFor(menuName); }

}  // namespace

std::string LookUpDoorName() {
  std::string& argument = menu::MatchedArgument();
  dos::TextReader list;
  if (!list.Open("DOOR.LST")) return argument;
  // The argument stays upper-cased in the loaded menu for the rest of the run.
  argument = door::UpperCaseText(argument);
  std::string line;
  while (list.ReadLine(line)) {
    const size_t comma = line.find(',');
    const std::string first = comma == std::string::npos ? std::string() : line.substr(0, comma);
    if (door::UpperCaseText(first) == argument)
      return comma == std::string::npos ? line : line.substr(comma + 1);
  }
  return argument;
}

std::string ActivityLogLine(uint8_t event) {
  const menu::MenuState& s = menu::State();
  switch (event) {
    case kLogExecutedDoor: {
      const std::string door = LookUpDoorName();
      return "    Executed door: " + door + " at " + TimeNow() + ".";
    }
    case kLogReadScreen: return "    Read Screen " + menu::MatchedArgument() + ".";
    case kLogGoodbye: return "    Selected Goodbye from the Velmora " + Title(s.currentMenu) + " Menu.";
    case kLogPageSysop: return "    Selected Page Sysop from the Velmora " + Title(s.currentMenu) + " Menu.";
    case kLogReturned: return "        Returned from door at " + TimeNow() + ".";
    case kLogMenuChange:
      return "    Selected Velmora " + Title(s.currentMenu) + " Menu from the Velmora " +
             Title(s.previousMenu) + " Menu.";
    case kLogToggleAnsi:
      return "    Selected Toggle ANSI Graphics Mode from the Velmora " + Title(s.currentMenu) + " Menu.";
    case kLogToggleRip:
      return "    Selected Toggle RIPscript Graphics from the Velmora " + Title(s.currentMenu) + " Menu.";
    case kLogPasswordMenu: return "    Password Failure for " + menu::MatchedArgument() + " Menu.";
    case kLogPasswordDoor: return "    Password Failure for " + LookUpDoorName() + ".";
    case kLogPasswordScreen: return "    Password Failure for " + menu::MatchedArgument() + " Screen.";
    case kLogTribbsMenu:
      return "    Selected Tribbs " + s.currentMenu + " Menu from the Velmora " + Title(s.previousMenu) +
             " Menu.";
    case kLogExpert:
      switch (s.helpLevel) {
        case 1: return "    Selected Supert Expert Mode";
        case 2: return "    Selected Expert Mode";
        case 3: return "    Selected Menus On";
        default: return {};
      }
    default: return {};
  }
}

void WriteActivityLog(uint8_t event) {
  const std::string log = NodeFile("\\nwork\\callers.log");
  // The log belongs to the BBS and is never created; without it (or without
  // the right to write it) the event is dropped. It is opened anew for each
  // line, so a log the BBS has rotated meanwhile gets the line; the line is
  // made only once the log is open (the door name's look-up changes the
  // command's argument).
  bool opened = false;
  int error = dos::kOk;
  const auto line = [event] {
    const std::string text = ActivityLogLine(event);
    return text.empty() ? text : text + "\r\n";
  };
  if (!dos::Append(log, line, &opened, &error) && opened) door::DoorFatalIo(error, "cannot write", log);
}

}  // namespace handoff
