// Placeholder until the menu engine lands.
#include "menu/language.h"

namespace menu {
namespace { LanguageTexts g_texts; }
LanguageTexts& Language() { return g_texts; }
void LoadLanguage(const std::string&) {}
void ShowPrompt(const std::string&) {}
}  // namespace menu
