// Placeholder until the menu engine lands.
#include "menu/mainloop.h"

namespace menu {
void MenuStartUp() {}
void MenuMainLoop() {}
void VelmoraBody(int, char**) {}
void PauseAfterScreen() {}
}  // namespace menu
