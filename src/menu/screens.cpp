// Placeholder until the menu engine lands.
#include "menu/screens.h"

namespace menu {
bool ScreenExists(const std::string&) { return false; }
std::string ResolveScreenSuffix(const std::string&, const std::string&) { return ".NOT"; }
std::string ExpandMacros(const std::string& line) { return line; }
std::string ExpandMacrosShort(const std::string& line) { return line; }
int HexDigitValue(char) { return 0; }
void ShowScreen(const std::string&) {}
void ShowScreenPlain(const std::string&) {}
void ShowText(const std::string&) {}
void ShowTextInline(const std::string&) {}
std::string ColorCodePass(const std::string& line) { return line; }
void ApplyRipReset(const std::string&) {}
}  // namespace menu
