// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/language.h"
#include "menu/state.h"
#include "menu_fixture.h"

namespace menutest {
namespace {

using menu::Language;

// A full language file whose texts name their line: "T1", "T4", ...; the
// key lines read "Yes", "x", "J", "x".
std::vector<std::string> FullLanguage(const std::string& tag) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 23; ++i) lines.push_back(tag + std::to_string(i));
  lines[1] = "Yes";
  lines[2] = "x";
  lines[6] = "J";
  lines[7] = "x";
  return lines;
}

class LanguageTest : public MenuTest {};

TEST_F(LanguageTest, FileByLanguageCodeWithDefault) {
  struct File { const char* name; const char* tag; };
  struct Case { std::vector<File> files; const char* byeQuestion; };
  const Case cases[] = {
      {{{"VeLang.001", "L"}, {"Velang.def", "D"}}, "L6"},
      {{{"Velang.def", "D"}}, "D6"},
      {{{"velang.001", "L"}}, "L6"},
      {{{"VELANG.DEF", "D"}, {"VeLang.002", "L"}}, "D6"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    testsupport::ScratchDir dir;
    testsupport::ScopedChdir cwd(dir.Path());
    // Cleared so that a text left by the case before can't answer for this one, above all in the
    // case without files.
    Language() = {};
    for (const File& f : c.files) dir.Write(f.name, DosText(FullLanguage(f.tag)));
    SCOPED_TRACE(c.files.empty() ? "none" : c.files[0].name);
    menu::LoadLanguage("01");
    EXPECT_EQ(Language().byeQuestion, c.byeQuestion);
  }
}

// A key field takes just the first letter of its line: "Yes" gives 'Y'.
TEST_F(LanguageTest, EveryLineInItsField) {
  WriteLines("Velang.def", FullLanguage("T"));
  menu::LoadLanguage("01");
  const menu::LanguageTexts& t = Language();
  EXPECT_EQ(t.pageQuestion, "T1");
  EXPECT_EQ(t.pageYesKey, 'Y');
  EXPECT_EQ(t.pagingText, "T4");
  EXPECT_EQ(t.byeQuestion, "T6");
  EXPECT_EQ(t.byeYesKey, 'J');
  const std::vector<std::string> texts = {
      t.doorStartText, t.passwordPrompt, t.accessDeniedText, t.pressKeyPrompt, t.ansiOnText,
      t.plainOnText, t.ripOnText, t.menusOnText, t.expertOnText, t.superExpertOnText,
      t.yesEchoText, t.noEchoText, t.goodbyeText1, t.goodbyeText2, t.goodbyeText3};
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], "T" + std::to_string(i + 9));
}

// With no file the keys stay 0, unlike a file that ends early, whose missing key lines read as
// '\x1A'.
TEST_F(LanguageTest, NoFileLeavesEverythingEmpty) {
  menu::LoadLanguage("01");
  EXPECT_EQ(Language().byeQuestion, "");
  EXPECT_EQ(Language().pageYesKey, 0);
  EXPECT_EQ(Language().goodbyeText3, "");
}

TEST_F(LanguageTest, ShortFilesAndEmptyKeyLines) {
  WriteLines("Velang.def", {"Page?", ""});
  menu::LoadLanguage("01");
  EXPECT_EQ(Language().pageQuestion, "Page?");
  EXPECT_EQ(Language().pageYesKey, '\r');  // an empty key line
  EXPECT_EQ(Language().byeQuestion, "");
  EXPECT_EQ(Language().byeYesKey, '\x1A');  // a key line past the end
  EXPECT_EQ(Language().goodbyeText3, "");

  // A text is cut to 255 characters, however long its line is.
  std::string longLine(10000, 'w');
  WriteLines("Velang.def", {longLine, longLine});
  menu::LoadLanguage("01");
  EXPECT_EQ(Language().pageQuestion, longLine.substr(0, 255));
  EXPECT_EQ(Language().pageYesKey, 'w');
}

TEST_F(LanguageTest, BinaryFileGivesTextsAndKeysOnly) {
  std::string binary;
  // 37 is odd, so each run of 256 steps gives every byte value once, line ends and Ctrl-Z among
  // them, and the bytes are the same on each run.
  for (int i = 0; i < 4096; ++i) binary += char((i * 37 + 11) & 0xFF);
  WriteFile("Velang.def", binary);
  menu::LoadLanguage("01");
  EXPECT_LE(Language().pageQuestion.size(), 255u);
  EXPECT_LE(Language().goodbyeText3.size(), 255u);
}

class PromptTest : public MenuTest {};

// Yellow is sent before the text, and a colour code in the file then overrides it. The prompt has
// no line end, so the caller types right behind it.
TEST_F(PromptTest, YellowUnlessTheFileSaysOtherwise) {
  RemoteCaller(true);
  WriteLines("prompt.def", {"Default: "});
  menu::ShowPrompt("01");
  EXPECT_EQ(Sent(), "\\e[0;1;33;40mDefault: ");

  // Command slots count from 1; slot 0 is left alone.
  menu::State().commandCount = 2;
  menu::State().commands[1].commandKey = "A";
  menu::State().commands[2].commandKey = "X";
  // prompt.def is still there, so this also shows that the language's own prompt wins.
  WriteLines("prompt.001", {"@X0FCommand @LISTCOMMANDS@ "});
  menu::ShowPrompt("01");
  EXPECT_EQ(Sent(), "\\e[0;1;33;40m\\e[0;1;37;40mCommand [A,X]: ");
}

// Not even the yellow is sent when there is no file to show.
TEST_F(PromptTest, NoPromptFileShowsNothing) {
  RemoteCaller(true);
  menu::ShowPrompt("01");
  EXPECT_EQ(Sent(), "");
}

}  // namespace
}  // namespace menutest
