// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "menu/language.h"
#include "menu/menufile.h"
#include "menu/titles.h"
#include "menu_fixture.h"

namespace menutest {
namespace {

class MenuTitleTest : public MenuTest {};

TEST_F(MenuTitleTest, LookUpByName) {
  UseTitles({"main,Main", "MAIN,Start", "FILES,Downloads and Uploads", "MAINMENU,Long", "no comma here",
             "", "games,Games,Arcade"});
  struct Case { const char* menu; const char* title; };
  const Case cases[] = {
      {"Main", "Start"},            // names upper-cased, the last entry wins
      {"files", "Downloads "},      // title cut to 10
      {"MAINMENU", "Long"},         // names compared whole
      {"Games", "Games,Arca"},      // split at the first comma only
      {"Chat", "Chat"},             // no entry: the menu's own name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    EXPECT_EQ(menu::MenuTitleFor(c.menu), c.title);
  }
  EXPECT_EQ(menu::FindMenuTitle("MAIN"), 2);
  EXPECT_EQ(menu::FindMenuTitle("Chat"), 0);
  ASSERT_EQ(menu::MenuTitleCount(), 7);
  EXPECT_EQ(menu::MenuTitle(5).name, "");
  EXPECT_EQ(menu::MenuTitle(5).title, "no comma h");
  EXPECT_EQ(menu::MenuTitle(6).name, "");
  EXPECT_EQ(menu::MenuTitle(6).title, "");
}

TEST_F(MenuTitleTest, TableSize) {
  UseTitles({});
  EXPECT_EQ(menu::MenuTitleCount(), 0);

  std::vector<std::string> lines;
  for (int i = 1; i <= 450; ++i) lines.push_back("M" + std::to_string(i) + ",T" + std::to_string(i));
  UseTitles(lines);
  EXPECT_EQ(menu::MenuTitleCount(), menu::kMaxMenuTitles);
  EXPECT_EQ(menu::MenuTitleFor("M400"), "T400");
  EXPECT_EQ(menu::MenuTitleFor("M401"), "M401");
}

TEST_F(MenuTitleTest, MissingConfigurationIsTheFatalStop) {
  S().configFile = "Missing.cfg";
  EXPECT_EQ(RunUntilHalt([] { menu::LoadMenuTitles(); }), 2);
}

// A read that fails after the open (/proc/self/mem is a regular file whose
// first read fails) stops the door with the read fault: a menu, title table
// or language cut short would otherwise pass for a whole one.
TEST_F(MenuTitleTest, AReadThatFailsOnceOpenIsTheFatalStop) {
  struct Case {
    const char* what;
    const char* file;
    std::function<void()> read;
  };
  const Case cases[] = {
      {"menu file", "Broken.mnu", [] { menu::LoadMenu("Broken.mnu"); }},
      {"menu titles", "Broken.cfg",
       [this] {
         S().configFile = "Broken.cfg";
         menu::LoadMenuTitles();
       }},
      {"language file", "VeLang.001", [] { menu::LoadLanguage("01"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_symlink("/proc/self/mem", dir_.Path() + "/" + c.file);
    EXPECT_EQ(RunUntilHalt(c.read), 100);
    EXPECT_NE(LastReport().find("I/O error 100"), std::string::npos) << LastReport();
  }
}

}  // namespace
}  // namespace menutest
