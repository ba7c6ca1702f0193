// SPDX-License-Identifier: BSD-2-Clause
// The menu door's start-up sequence and main loop.
#pragma once

#include <string>

namespace menu {

// The menu a new call starts in: VELMORA_MENU when it names a menu file
// (at most 8 letters, digits, _ or -), else Main.
std::string StartMenu();

void MenuStartUp();
// Runs the loop until EXIT; the other ends leave through DoorHalt.
void MenuMainLoop();
// The program body: DoorStart, start-up, loop, exit code 0.
void VelmoraBody(int argc, char** argv);
// The pause after a screen.
void PauseAfterScreen();

}  // namespace menu
