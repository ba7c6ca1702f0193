// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/resume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "handoff/actlog.h"
#include "handoff/nodefiles.h"
#include "handoff_fixture.h"
#include "menu/state.h"
#include "menu/titles.h"
#include "platform/dosfile.h"
#include "runtime/session.h"

namespace {

using handoff_test::DosLines;
using handoff_test::HandoffTest;

class ConfigLinesTest : public HandoffTest {};

TEST_F(ConfigLinesTest, AnsiAndRipPermissions) {
  const std::pair<const char*, bool> cases[] = {
      {"YES", true}, {"yes", true}, {"Yes", true}, {" YES", false}, {"YES ", false}, {"NO", false}, {"", false}};
  for (auto [text, allowed] : cases) {
    WriteConfig("node", text, text);
    EXPECT_EQ(handoff::IsAnsiAllowed(), allowed) << text;
    EXPECT_EQ(handoff::IsRipAllowed(), allowed) << text;
  }
  Dir().Write("Velmora.cfg", DosLines({"TRIBBS", "node", "BBS", "Sysop", "0"}));
  EXPECT_FALSE(handoff::IsAnsiAllowed());
  EXPECT_FALSE(handoff::IsRipAllowed());
  S().configFile = "Missing.cfg";
  EXPECT_EQ(RunUntilHalt([] { handoff::IsAnsiAllowed(); }), dos::kFileNotFound);
}

// The start reads the configuration once; the routines of every command
// take their lines from that reading, even when the file has changed or
// gone since.
class KeptConfigurationTest : public HandoffTest {
 protected:
  // DoorStart's reading of the configuration, for a local logon.
  int ReadAtStart(const std::string& name) {
    args_ = {"velmora", name, "/L"};
    argv_ = {args_[0].data(), args_[1].data(), args_[2].data(), nullptr};
    Type("Jane\r");
    return RunUntilHalt([this] { door::ReadDoorConfiguration(3, argv_.data()); });
  }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

TEST_F(KeptConfigurationTest, TheStartsReadingServesTheWholeRun) {
  Dir().Write("Velmora.cfg", DosLines({"TRIBBS", "node", "BBS", "Sysop", "0", "yes", "NO", "GAMES,Fun"}));
  ASSERT_EQ(ReadAtStart("Velmora.cfg"), testsupport::kNoHalt);
  std::filesystem::remove(Dir() / "Velmora.cfg");
  EXPECT_TRUE(handoff::IsAnsiAllowed());
  EXPECT_FALSE(handoff::IsRipAllowed());
  EXPECT_EQ(handoff::NodeFile("\\NODE.DAT"), "node\\NODE.DAT");
  EXPECT_EQ(handoff::ConfigurationLine(9), "");
  menu::LoadMenuTitles();
  EXPECT_EQ(menu::MenuTitleFor("games"), "Fun");
  CreateLog();
  menu::State().currentMenu = "GAMES";
  EXPECT_EQ(RunUntilHalt([] { handoff::WriteActivityLog(handoff::kLogGoodbye); }), testsupport::kNoHalt);
  EXPECT_EQ(Log(), "    Selected Goodbye from the Velmora Fun Menu.\r\n");
}

// What the kept lines give is what a reading of the file gives: short
// files, a title table longer than its 400 entries, a locked rate on a
// line after blanks.
TEST_F(KeptConfigurationTest, KeptLinesReadAsTheFile) {
  std::vector<std::string> many = {"GAP", "node", "B", "S", "", "", "2400", "YES"};
  for (int i = 1; i <= 450; ++i) many.push_back("M" + std::to_string(i) + ",T" + std::to_string(i));
  std::string manyText;
  for (const std::string& l : many) manyText += l + "\r\n";
  const std::string cases[] = {"", "TRIBBS\r\nnode", DosLines({"TRIBBS", "node", "B", "S", "0", "YES", "YES"}),
                               manyText, std::string(500, '\n') + "9600\r\n"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    Dir().Write("Velmora.cfg", text);
    door::ResetSession();
    S().configFile = "Velmora.cfg";
    std::vector<std::string> fromFile;
    for (int line = 1; line <= 9; ++line) fromFile.push_back(handoff::ConfigurationLine(line));
    menu::LoadMenuTitles();
    const int titles = menu::MenuTitleCount();
    const std::string last = menu::MenuTitle(titles).title;
    ASSERT_EQ(ReadAtStart("Velmora.cfg"), testsupport::kNoHalt);
    ASSERT_TRUE(S().configKept);
    Dir().Write("Velmora.cfg", "");
    for (int line = 1; line <= 9; ++line) EXPECT_EQ(handoff::ConfigurationLine(line), fromFile[size_t(line - 1)]);
    menu::LoadMenuTitles();
    EXPECT_EQ(menu::MenuTitleCount(), titles);
    EXPECT_EQ(menu::MenuTitle(titles).title, last);
  }
  EXPECT_EQ(S().lockedBaudRate, 9600) << "the rate's line past the kept lines";
}

// A read that fails once the file is open (/proc/self/mem fails its first
// read) still stops the door when the title table is made.
TEST_F(KeptConfigurationTest, AFailedReadIsTheStopAtTheTitles) {
  std::filesystem::create_symlink("/proc/self/mem", Dir() / "Broken.cfg");
  ASSERT_EQ(ReadAtStart("Broken.cfg"), testsupport::kNoHalt);
  EXPECT_EQ(RunUntilHalt([] { menu::LoadMenuTitles(); }), dos::kReadFault);
}

}  // namespace
