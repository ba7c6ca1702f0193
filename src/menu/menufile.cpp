// Placeholder until the menu engine lands.
#include "menu/menufile.h"
#include "menu/state.h"

namespace menu {
void LoadMenu(const std::string&) {}
bool ParseMenuLine(const std::string&, int16_t, MenuCommand&) { return false; }
uint8_t CommandTypeFor(const std::string&) { return kNoCommand; }
}  // namespace menu
