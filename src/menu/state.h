// SPDX-License-Identifier: BSD-2-Clause
// The main loop's state and the command table: one instance for the whole
// run, owned by the main loop; the hand-off routines read it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace menu {

enum CommandType : uint8_t {
  kComm = 0,
  kMenu,
  kToggle,
  kExit,
  kDisplay,
  kPage,
  kBye,
  kTribMain,
  kTribFile,
  kTribMess,
  kTribDoor,
  kTribSys,
  kTribLog,
  kDisplayA,
  kDisplayX,
  kPMenu,
  kPComm,
  kPDisplay,
  kPDisplayA,
  kPDisplayX,
  kExpert,
  kNoCommand = 0xFF,  // a keyword that is none of the 21: takes a slot, does nothing
};

struct MenuCommand {
  uint8_t commandType = kNoCommand;
  std::string commandKey;       // at most 1 character
  std::string commandArgument;  // at most 80 characters
};

constexpr int kMaxCommands = 100;

struct MenuState {
  std::string currentMenu;   // at most 8 characters
  std::string previousMenu;  // up to 255
  int16_t graphicsMode = 1;  // 1 plain, 2 ANSI, 3 RIPscript
  std::string modeSuffix;    // ".B01" and the like, at most 4 characters
  std::string languageCode = "01";
  int16_t helpLevel = 3;  // 3 menus, 2 expert, 1 super expert
  bool ripDetected = false, ansiDetected = false;
  bool ripAllowed = false, ansiAllowed = false;
  bool sysopAvailable = false;
  int16_t minutesOn = 0;
  int16_t minutesLeft = 0;
  int16_t previousMinutesLeft = 0;
  bool quitRequested = false;
  // Slots 1 to commandCount are used; slot 0 stays empty so that indexes
  // read as the slot numbers of the menu file.
  std::array<MenuCommand, kMaxCommands + 1> commands{};
  int commandCount = 0;
  int matchedCommand = 0;  // slot of the command chosen by the last key
  std::string foundSuffix;
};

MenuState& State();
void ResetState();

// The argument of the matched command (empty when none).
std::string& MatchedArgument();

}  // namespace menu
