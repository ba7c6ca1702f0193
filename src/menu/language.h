// SPDX-License-Identifier: BSD-2-Clause
// Language and prompt files.
#pragma once

#include <string>

namespace menu {

struct LanguageTexts {
  std::string pageQuestion;
  char pageYesKey = 0;
  std::string pagingText;
  std::string byeQuestion;
  char byeYesKey = 0;
  std::string doorStartText;
  std::string passwordPrompt;
  std::string accessDeniedText;
  std::string pressKeyPrompt;
  std::string ansiOnText;
  std::string plainOnText;
  std::string ripOnText;
  std::string menusOnText;
  std::string expertOnText;
  std::string superExpertOnText;
  std::string yesEchoText;
  std::string noEchoText;
  std::string goodbyeText1;
  std::string goodbyeText2;
  std::string goodbyeText3;
};

LanguageTexts& Language();
void LoadLanguage(const std::string& languageCode);
void ShowPrompt(const std::string& languageCode);

}  // namespace menu
