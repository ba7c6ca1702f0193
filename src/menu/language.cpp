// SPDX-License-Identifier: BSD-2-Clause
#include "menu/language.h"

#include "menu/screens.h"
#include "platform/dosfile.h"
#include "platform/textreader.h"
#include "runtime/console.h"
#include "runtime/session.h"

namespace menu {

namespace {

LanguageTexts g_texts;

constexpr char kCtrlZ = 26;
constexpr char kCr = 13;

struct LanguageLine {
  std::string LanguageTexts::*text = nullptr;  // a text line
  char LanguageTexts::*key = nullptr;          // a key line
  bool isKey = false;                          // also for the unused key lines
};

// The 23 lines in file order; lines 3, 5 and 8 only hold their places.
const LanguageLine kLines[] = {
    {&LanguageTexts::pageQuestion, nullptr, false},
    {nullptr, &LanguageTexts::pageYesKey, true},
    {nullptr, nullptr, true},
    {&LanguageTexts::pagingText, nullptr, false},
    {nullptr, nullptr, false},
    {&LanguageTexts::byeQuestion, nullptr, false},
    {nullptr, &LanguageTexts::byeYesKey, true},
    {nullptr, nullptr, true},
    {&LanguageTexts::doorStartText, nullptr, false},
    {&LanguageTexts::passwordPrompt, nullptr, false},
    {&LanguageTexts::accessDeniedText, nullptr, false},
    {&LanguageTexts::pressKeyPrompt, nullptr, false},
    {&LanguageTexts::ansiOnText, nullptr, false},
    {&LanguageTexts::plainOnText, nullptr, false},
    {&LanguageTexts::ripOnText, nullptr, false},
    {&LanguageTexts::menusOnText, nullptr, false},
    {&LanguageTexts::expertOnText, nullptr, false},
    {&LanguageTexts::superExpertOnText, nullptr, false},
    {&LanguageTexts::yesEchoText, nullptr, false},
    {&LanguageTexts::noEchoText, nullptr, false},
    {&LanguageTexts::goodbyeText1, nullptr, false},
    {&LanguageTexts::goodbyeText2, nullptr, false},
    {&LanguageTexts::goodbyeText3, nullptr, false},
};

// A key line past the end of a short file reads as the end-of-file mark, and
// an empty one as the line end, as a character read from a text file would.
char KeyOf(dos::TextReader& reader) {
  if (reader.Eof()) return kCtrlZ;
  std::string line;
  reader.ReadLine(line);
  return line.empty() ? kCr : line[0];
}

}  // namespace

LanguageTexts& Language() { return g_texts; }

void LoadLanguage(const std::string& languageCode) {
  dos::TextReader reader;
  if (!reader.Open("VeLang.0" + languageCode) && !reader.Open("Velang.def")) return;
  for (const LanguageLine& entry : kLines) {
    if (entry.isKey) {
      char key = KeyOf(reader);
      if (entry.key) g_texts.*entry.key = key;
    } else {
      std::string line;
      reader.ReadLine(line);
      if (entry.text) g_texts.*entry.text = line;
    }
  }
  if (reader.Failed()) door::DoorFatalIo(reader.Error(), "cannot read language file");
  reader.Close();
}

void ShowPrompt(const std::string& languageCode) {
  std::string name = "prompt.0" + languageCode;
  dos::TextReader prompt;
  if (!prompt.Open(name)) {
    name = "prompt.def";
    if (!prompt.Open(name)) return;
  }
  // A prompt without colour codes of its own shows in yellow.
  door::DoorSetColor(14, 0);
  ShowScreen(prompt, name);
}

}  // namespace menu
