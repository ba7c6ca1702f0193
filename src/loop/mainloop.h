// The menu door's start-up sequence and main loop.
#pragma once

namespace menu {

void MenuStartUp();
// Runs the loop until EXIT; the other ends leave through DoorHalt.
void MenuMainLoop();
// The program body: DoorStart, start-up, loop, exit code 0.
void VelmoraBody(int argc, char** argv);
// The pause after a screen.
void PauseAfterScreen();

}  // namespace menu
