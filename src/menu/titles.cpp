// Placeholder until the menu engine lands.
#include "menu/titles.h"

namespace menu {
namespace { MenuTitleEntry g_none; }
void LoadMenuTitles() {}
int FindMenuTitle(const std::string&) { return 0; }
std::string MenuTitleFor(const std::string& menuName) { return menuName; }
int MenuTitleCount() { return 0; }
const MenuTitleEntry& MenuTitle(int) { return g_none; }
}  // namespace menu
