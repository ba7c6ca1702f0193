// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/password.h"

#include "handoff/actlog.h"
#include "handoff/nodefiles.h"
#include "menu/language.h"
#include "menu/screens.h"
#include "menu/state.h"
#include "platform/dosfile.h"
#include "platform/textreader.h"
#include "runtime/console.h"
#include "runtime/input.h"
#include "runtime/session.h"

namespace handoff {

bool CheckPassword(const std::string& kind) {
  dos::TextReader file;
  if (!file.Open("Password" + kind)) return false;
  menu::ShowTextInline(menu::Language().passwordPrompt);
  std::string answer;
  door::DoorReadLine(answer);
  answer = door::UpperCaseText(answer);
  // The accepted command goes on with its argument in capitals.
  std::string& argument = menu::MatchedArgument();
  argument = door::UpperCaseText(argument);

  bool accepted = false;
  std::string line;
  while (!accepted && file.ReadLine(line)) {
    const size_t comma = line.find(',');
    const std::string name = comma == std::string::npos ? std::string() : line.substr(0, comma);
    const std::string password = comma == std::string::npos ? line : line.substr(comma + 1);
    if (door::UpperCaseText(name) == argument && door::UpperCaseText(password) == answer) accepted = true;
  }
  return accepted;
}

void ShowPasswordRefusal(uint8_t event) {
  WriteActivityLog(event);
  const std::string suffix = menu::ResolveScreenSuffix("failure", menu::State().modeSuffix);
  menu::ApplyRipReset(suffix);
  if (suffix != ".NOT") {
    menu::ShowScreenPlain("failure" + suffix);
    door::DoorSetColor(15, 0);
    menu::ShowTextInline(menu::Language().pressKeyPrompt);
    door::DoorGetKey();
    door::DoorWriteLine("");
    door::DoorClearScreen();
  } else {
    menu::ShowText(menu::Language().accessDeniedText);
    PauseMs(100);
  }
}

}  // namespace handoff
