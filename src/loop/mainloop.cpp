// SPDX-License-Identifier: BSD-2-Clause
#include "loop/mainloop.h"

#include "loop/watchstatus.h"

#include <optional>
#include <string>

#include "handoff/actlog.h"
#include "handoff/droptime.h"
#include "handoff/goodbye.h"
#include "handoff/page.h"
#include "handoff/password.h"
#include "handoff/resume.h"
#include "menu/language.h"
#include "menu/menufile.h"
#include "menu/screens.h"
#include "menu/state.h"
#include "menu/titles.h"
#include "runtime/console.h"
#include "runtime/detect.h"
#include "runtime/fileshow.h"
#include "runtime/input.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/textreader.h"
#include "runtime/session.h"

namespace menu {

namespace {

constexpr size_t kMaxMenuName = 8;
constexpr size_t kMaxModeSuffix = 4;
constexpr char kCr = 13;

char UpperKey(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string ModeSuffixFor(char letter) {
  return door::Cut(std::string(".") + letter + State().languageCode, kMaxModeSuffix);
}

void ShowMenuScreen() {
  MenuState& state = State();
  std::string base = state.currentMenu + std::to_string(door::Session().securityLevel);
  // Each screen is opened once: the open that finds it is the one shown.
  if (ShowScreen(base + state.modeSuffix)) return;
  dos::TextReader screen;
  state.foundSuffix = ResolveScreenSuffix(base, state.modeSuffix, screen);
  if (state.foundSuffix == ".NOT") {
    base = state.currentMenu + "ALL";
    state.foundSuffix = ResolveScreenSuffix(base, state.modeSuffix, screen);
  }
  ApplyRipReset(state.foundSuffix);
  if (state.foundSuffix != ".NOT") ShowScreen(screen, base + state.foundSuffix);
}

// minutesOn is a coarse count: a pass in which the reading moved adds one,
// however long the caller stayed on a screen.
void KeepTime() {
  MenuState& state = State();
  if (state.previousMinutesLeft != 0) state.previousMinutesLeft = state.minutesLeft;
  state.minutesLeft = door::DoorMinutesLeft();
  if (state.previousMinutesLeft == 0) state.previousMinutesLeft = state.minutesLeft;
  if (state.previousMinutesLeft != state.minutesLeft) ++state.minutesOn;
}

void ShowMenuPrompt() {
  MenuState& state = State();
  switch (state.helpLevel) {
    case 1:
      door::DoorClearScreen();
      door::DoorSetColor(15, 0);
      door::DoorWrite("[" + state.currentMenu + "]");
      break;
    case 2:
      door::DoorClearScreen();
      ShowPrompt(state.languageCode);
      break;
    case 3:
      ShowPrompt(state.languageCode);
      break;
    default:
      break;
  }
}

int FindCommand(char key) {
  const MenuState& state = State();
  const std::string pressed(1, key);
  int found = 0;
  for (int i = 1; i <= state.commandCount; ++i) {
    if (state.commands[size_t(i)].commandKey == pressed) found = i;
  }
  return found;
}

void GoToMenu() {
  MenuState& state = State();
  state.previousMenu = state.currentMenu;
  state.currentMenu = door::Cut(MatchedArgument(), kMaxMenuName);
  handoff::WriteActivityLog(handoff::kLogMenuChange);
}

enum class DisplayForm { kRaw, kMacros, kMacrosAndColours };

void DisplayScreen(DisplayForm form) {
  MenuState& state = State();
  const std::string base = MatchedArgument();
  door::DoorClearScreen();
  handoff::WriteActivityLog(handoff::kLogReadScreen);
  // Screens with colour codes are written for plain callers, so their search
  // starts at the plain kinds whatever the caller's mode.
  const std::string searchSuffix =
      form == DisplayForm::kMacrosAndColours ? ".B" + state.languageCode : state.modeSuffix;
  state.foundSuffix = ResolveScreenSuffix(base, searchSuffix);
  ApplyRipReset(state.foundSuffix);
  if (state.foundSuffix != ".NOT") {
    const std::string file = base + state.foundSuffix;
    switch (form) {
      case DisplayForm::kRaw:
        door::DoorShowFile(file, state.foundSuffix[1] != 'R');
        break;
      case DisplayForm::kMacros:
        ShowScreenPlain(file);
        break;
      case DisplayForm::kMacrosAndColours:
        ShowScreen(file);
        break;
    }
  }
  PauseAfterScreen();
}

void SwitchOn(int16_t mode, char letter, handoff::LogEvent event, const std::string& text) {
  MenuState& state = State();
  state.graphicsMode = mode;
  handoff::WriteActivityLog(event);
  door::Session().ansiEnabled = true;
  state.modeSuffix = ModeSuffixFor(letter);
  door::DoorSetColor(15, 0);
  ShowText(text);
  door::DoorClearScreen();
}

void Toggle() {
  MenuState& state = State();
  const bool rip = state.ripDetected && state.ripAllowed;
  const bool ansi = state.ansiDetected && state.ansiAllowed;
  int16_t mode = int16_t(state.graphicsMode - 1);
  if (mode < 1) {
    mode = 1;
    if (rip) mode = 3;
    if (ansi) mode = 2;
  }
  state.graphicsMode = mode;
  switch (mode) {
    case 3:
      if (rip) SwitchOn(3, 'R', handoff::kLogToggleRip, Language().ripOnText);
      break;
    case 2:
      if (ansi) SwitchOn(2, 'A', handoff::kLogToggleAnsi, Language().ansiOnText);
      break;
    default:
      state.modeSuffix = ModeSuffixFor('B');
      door::Session().ansiEnabled = false;
      handoff::WriteActivityLog(handoff::kLogToggleAnsi);
      ShowText(Language().plainOnText);
      door::DoorClearScreen();
      break;
  }
}

void Expert() {
  MenuState& state = State();
  state.helpLevel = int16_t(state.helpLevel - 1);
  if (state.helpLevel < 1) state.helpLevel = 3;
  handoff::WriteActivityLog(handoff::kLogExpert);
  switch (state.helpLevel) {
    case 1: ShowText(Language().superExpertOnText); break;
    case 2: ShowText(Language().expertOnText); break;
    case 3: ShowText(Language().menusOnText); break;
    default: break;
  }
}

void Bye() {
  MenuState& state = State();
  const LanguageTexts& texts = Language();
  door::DoorSetColor(15, 0);
  ShowTextInline(texts.byeQuestion);
  char answer = UpperKey(char(door::DoorGetKey()));
  if (answer != kCr && answer != UpperKey(texts.byeYesKey)) {
    ShowText(texts.noEchoText);
    return;
  }
  ShowText(texts.yesEchoText);
  ShowText(texts.goodbyeText1);
  ShowText(texts.goodbyeText2);
  ShowText(texts.goodbyeText3);
  door::DoorClearScreen();
  handoff::WriteActivityLog(handoff::kLogGoodbye);
  const std::string base = MatchedArgument();
  dos::TextReader screen;
  state.foundSuffix = ResolveScreenSuffix(base, state.modeSuffix, screen);
  ApplyRipReset(state.foundSuffix);
  if (state.foundSuffix != ".NOT") ShowScreen(screen, base + state.foundSuffix);
  handoff::SayGoodbye();
}

// False once the refusal has been logged and shown.
bool Granted(const std::string& kind, handoff::LogEvent refusal) {
  if (handoff::CheckPassword(kind)) return true;
  handoff::ShowPasswordRefusal(refusal);
  return false;
}

void Dispatch(uint8_t type) {
  MenuState& state = State();
  switch (type) {
    case kComm: handoff::HandOffToDoor(true);
    case kMenu: GoToMenu(); break;
    case kToggle: Toggle(); break;
    case kExit:
      handoff::UpdateDropFileTimes();
      state.quitRequested = true;
      break;
    case kDisplay: DisplayScreen(DisplayForm::kRaw); break;
    case kPage:
      // PageSysop writes the page's log line itself.
      handoff::PageSysop(state.sysopAvailable, MatchedArgument());
      break;
    case kBye: Bye(); break;
    case kTribMain:
    case kTribFile:
    case kTribMess:
    case kTribDoor:
    case kTribSys:
    case kTribLog: handoff::TribbsMenuJump(type);
    case kDisplayA: DisplayScreen(DisplayForm::kMacros); break;
    case kDisplayX: DisplayScreen(DisplayForm::kMacrosAndColours); break;
    case kPMenu:
      if (Granted(".mnu", handoff::kLogPasswordMenu)) GoToMenu();
      break;
    case kPComm:
      if (Granted(".dor", handoff::kLogPasswordDoor)) handoff::HandOffToDoor(false);
      break;
    case kPDisplay:
      if (Granted(".scr", handoff::kLogPasswordScreen)) DisplayScreen(DisplayForm::kRaw);
      break;
    case kPDisplayA:
      if (Granted(".scr", handoff::kLogPasswordScreen)) DisplayScreen(DisplayForm::kMacros);
      break;
    case kPDisplayX:
      if (Granted(".scr", handoff::kLogPasswordScreen)) {
        DisplayScreen(DisplayForm::kMacrosAndColours);
      }
      break;
    case kExpert: Expert(); break;
    default: break;  // an unknown keyword's slot does nothing
  }
}

}  // namespace

void PauseAfterScreen() {
  door::DoorSetColor(15, 0);
  ShowTextInline(Language().pressKeyPrompt);
  door::DoorGetKey();
  door::DoorWriteLine("");
  door::DoorClearScreen();
}

std::string StartMenu() {
  // VELMORA_MENU, as a door server or velnode --menu sets it: a menu file's
  // base name, never a path.
  const std::string menu = host::GetEnv("VELMORA_MENU");
  if (menu.empty() || menu.size() > kMaxMenuName) return "Main";
  for (char c : menu) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return "Main";
  }
  return menu;
}

void MenuStartUp() {
  MenuState& state = State();
  LoadMenuTitles();
  door::Session().doorTitle = "Velmora Version 3.00";
  // Until the menu loop nothing waits for the caller but the probes: each
  // directory is listed once for the names looked up before them, and
  // once for those after.
  std::optional<dos::ListingScope> listing(std::in_place);
  handoff::RemoveTemporariesOfKilledRewrites();
  // Back from a door, the terminal is the one the call started with; a RIP
  // answer changes nothing when the configuration does not allow RIPscript.
  door::TerminalAnswers answers;
  // The resume file and doors.tmp are each read once for all their uses here.
  const handoff::RecordRead resume = handoff::ReadResumeFile();
  if (!handoff::ResumePending(resume) || !door::DoorLoadTerminalAnswers(answers)) {
    listing.reset();
    answers = door::DoorDetectTerminal(handoff::IsRipAllowed());
    listing.emplace();
  }
  state.ripDetected = answers.rip;
  state.ansiDetected = answers.ansi;
  const handoff::RecordRead doorsTmp = handoff::ReadDoorsTmp();
  state.minutesOn = handoff::ReadMinutesOn(doorsTmp);
  state.languageCode = handoff::ReadLanguageCode(doorsTmp);
  LoadLanguage(state.languageCode);
  state.helpLevel = 3;
  // The resume step replaces this when the caller comes back from a door.
  state.currentMenu = StartMenu();
  handoff::ResumeFromHandOff(&resume, &doorsTmp);
  state.previousMinutesLeft = 0;
  state.quitRequested = false;
  state.ripAllowed = handoff::IsRipAllowed();
  state.ansiAllowed = handoff::IsAnsiAllowed();
  state.sysopAvailable = handoff::ReadSysopAvailable();
  if (state.ripDetected && state.ripAllowed) {
    state.graphicsMode = 3;
    state.modeSuffix = ModeSuffixFor('R');
  } else if (state.ansiDetected && state.ansiAllowed) {
    state.graphicsMode = 2;
    state.modeSuffix = ModeSuffixFor('A');
  } else {
    state.graphicsMode = 1;
    state.modeSuffix = ModeSuffixFor('B');
  }
}

void MenuMainLoop() {
  MenuState& state = State();
  while (!state.quitRequested) {
    {
      // The menu file, its screen and the prompt, up to the key's wait: one
      // listing of their directory for all their names.
      const dos::ListingScope listing;
      LoadMenu(state.currentMenu + ".mnu");
      if (state.helpLevel == 3) ShowMenuScreen();
      KeepTime();
      ShowMenuPrompt();
    }
    char key = UpperKey(char(door::DoorGetKey()));
    door::DoorWriteLine("");
    state.matchedCommand = FindCommand(key);
    if (state.matchedCommand == 0) continue;
    Dispatch(state.commands[size_t(state.matchedCommand)].commandType);
  }
}

void VelmoraBody(int argc, char** argv) {
  door::DoorStart(argc, argv);
  StartNodeWatch();
  MenuStartUp();
  MenuMainLoop();
  door::DoorHalt(0, "EXIT: back to the BBS");
}

}  // namespace menu
