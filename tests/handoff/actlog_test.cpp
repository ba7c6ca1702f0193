// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/actlog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "handoff_fixture.h"
#include "menu/state.h"
#include "menu/titles.h"
#include "platform/dosfile.h"

namespace {

using handoff_test::DosLines;
using handoff_test::HandoffTest;

class ActivityLogTest : public HandoffTest {
 protected:
  void SetUp() override {
    HandoffTest::SetUp();
    Fake().clock.Set(14, 7, 0);
    CreateLog();
  }
};

TEST_F(ActivityLogTest, EveryEventWritesItsLine) {
  Dir().Write("DOOR.LST", DosLines({"games.bat,Space Trader"}));
  struct Case { uint8_t event; const char* current; const char* previous; int help; const char* argument;
                const char* line; };
  const Case cases[] = {
      {0, "Main", "", 3, "GAMES.BAT", "    Executed door: Space Trader at 14:07."},
      {1, "Main", "", 3, "NEWS", "    Read Screen NEWS."},
      {2, "Main", "", 3, "", "    Selected Goodbye from the Velmora Main Menu."},
      {3, "Main", "", 3, "", "    Selected Page Sysop from the Velmora Main Menu."},
      {4, "Main", "", 3, "", "        Returned from door at 14:07."},
      {5, "Files", "Main", 3, "", "    Selected Velmora Files Menu from the Velmora Main Menu."},
      {6, "Main", "", 3, "", "    Selected Toggle ANSI Graphics Mode from the Velmora Main Menu."},
      {7, "Main", "", 3, "", "    Selected Toggle RIPscript Graphics from the Velmora Main Menu."},
      {8, "Main", "", 3, "SECRET", "    Password Failure for SECRET Menu."},
      {9, "Main", "", 3, "games.bat", "    Password Failure for Space Trader."},
      {10, "Main", "", 3, "PICS", "    Password Failure for PICS Screen."},
      {11, "File", "Main", 3, "", "    Selected Tribbs File Menu from the Velmora Main Menu."},
      {12, "Main", "", 1, "", "    Selected Supert Expert Mode"},
      {12, "Main", "", 2, "", "    Selected Expert Mode"},
      {12, "Main", "", 3, "", "    Selected Menus On"},
  };
  for (const Case& c : cases) {
    menu::MenuState& s = menu::State();
    s.currentMenu = c.current;
    s.previousMenu = c.previous;
    s.helpLevel = int16_t(c.help);
    MatchCommand(menu::kComm, c.argument);
    Dir().Write("node/nwork/callers.log", "");
    handoff::WriteActivityLog(c.event);
    EXPECT_EQ(Log(), std::string(c.line) + "\r\n") << int(c.event);
  }
}

TEST_F(ActivityLogTest, LinesAreAppended) {
  Dir().Write("node/nwork/callers.log", "earlier\r\n");
  menu::State().currentMenu = "Main";
  handoff::WriteActivityLog(handoff::kLogReturned);
  handoff::WriteActivityLog(handoff::kLogGoodbye);
  EXPECT_EQ(Log(), DosLines({"earlier", "        Returned from door at 14:07.",
                             "    Selected Goodbye from the Velmora Main Menu."}));
}

TEST_F(ActivityLogTest, NothingIsWrittenForCodesOutsideTheTable) {
  menu::State().helpLevel = 5;
  for (uint8_t event : {uint8_t(12), uint8_t(13), uint8_t(255)}) handoff::WriteActivityLog(event);
  EXPECT_EQ(Log(), "");
}

TEST_F(ActivityLogTest, TheLogIsNeverCreated) {
  std::filesystem::remove(Dir() / "node/nwork/callers.log");
  handoff::WriteActivityLog(handoff::kLogReturned);
  EXPECT_FALSE(Dir().Exists("node/nwork/callers.log"));
}

// The log is opened for each line: one the BBS rotated between two events
// (renamed, a new one made) gets the next line; one it took away gets none
// and is not made again.
TEST_F(ActivityLogTest, ALogTheBbsRotatesGetsTheNextLine) {
  menu::State().currentMenu = "Main";
  handoff::WriteActivityLog(handoff::kLogReturned);
  std::filesystem::rename(Dir() / "node/nwork/callers.log", Dir() / "node/nwork/callers.1");
  Dir().Write("node/nwork/callers.log", "");
  handoff::WriteActivityLog(handoff::kLogGoodbye);
  EXPECT_EQ(Dir().Read("node/nwork/callers.1"), "        Returned from door at 14:07.\r\n");
  EXPECT_EQ(Log(), "    Selected Goodbye from the Velmora Main Menu.\r\n");
  std::filesystem::remove(Dir() / "node/nwork/callers.log");
  handoff::WriteActivityLog(handoff::kLogGoodbye);
  EXPECT_FALSE(Dir().Exists("node/nwork/callers.log"));
}

// A log that cannot be opened for writing drops the event without a word,
// before the door name is looked up (which would change the argument).
TEST_F(ActivityLogTest, ALogThatCannotBeOpenedDropsTheEvent) {
  Dir().Write("DOOR.LST", DosLines({"games.bat,Space Trader"}));
  const std::string log = Dir() / "node/nwork/callers.log";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"missing", [] {}},
      {"a directory", [&log] { std::filesystem::create_directory(log); }},
      {"a FIFO nobody reads", [&log] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(log);
    c.make();
    MatchCommand(menu::kComm, "games.bat");
    EXPECT_EQ(RunUntilHalt([] { handoff::WriteActivityLog(handoff::kLogExecutedDoor); }), testsupport::kNoHalt);
    EXPECT_EQ(menu::MatchedArgument(), "games.bat");
  }
  std::filesystem::remove_all(log);
}

// A line that does not fit is the fatal stop, and leaves no part of itself.
TEST_F(ActivityLogTest, AFullDiskStopsAndLeavesTheLogWhole) {
  Dir().Write("node/nwork/callers.log", "earlier\r\n");
  menu::State().currentMenu = "Main";
  {
    handoff_test::FileSizeLimit limit(12);
    EXPECT_EQ(RunUntilHalt([] { handoff::WriteActivityLog(handoff::kLogGoodbye); }), dos::kWriteFault);
  }
  EXPECT_EQ(Log(), "earlier\r\n");
}

TEST_F(ActivityLogTest, MenusAreLoggedUnderTheirTitles) {
  WriteConfig("node");
  Dir().Write("Velmora.cfg", Dir().Read("Velmora.cfg") + DosLines({"GAMES,Fun Games"}));
  menu::LoadMenuTitles();
  menu::State().currentMenu = "GAMES";
  menu::State().previousMenu = "MAIN";
  handoff::WriteActivityLog(handoff::kLogMenuChange);
  EXPECT_EQ(Log(), "    Selected Velmora Fun Games Menu from the Velmora Main Menu.\r\n");
}

class DoorNameTest : public HandoffTest {};

TEST_F(DoorNameTest, LooksTheArgumentUpInDoorLst) {
  struct Case { const char* what; std::string list; const char* argument; const char* name;
                const char* argumentAfter; };
  const Case cases[] = {
      {"any case matches", DosLines({"Games.Bat,Space Trader"}), "games.bat", "Space Trader", "GAMES.BAT"},
      {"name as written", DosLines({"X,a", "GAMES.BAT,Space, Trader "}), "GAMES.BAT", "Space, Trader ",
       "GAMES.BAT"},
      {"first match wins", DosLines({"GAMES.BAT,One", "GAMES.BAT,Two"}), "GAMES.BAT", "One", "GAMES.BAT"},
      {"no entry: the argument", DosLines({"OTHER.BAT,Other"}), "games.bat", "GAMES.BAT", "GAMES.BAT"},
      {"a line without a comma matches nothing", DosLines({"GAMES.BAT", ""}), "GAMES.BAT", "GAMES.BAT",
       "GAMES.BAT"},
      {"empty list", "", "Trade", "TRADE", "TRADE"},
  };
  for (const Case& c : cases) {
    Dir().Write("DOOR.LST", c.list);
    MatchCommand(menu::kComm, c.argument);
    EXPECT_EQ(handoff::LookUpDoorName(), c.name) << c.what;
    EXPECT_EQ(menu::MatchedArgument(), c.argumentAfter) << c.what;
  }
}

TEST_F(DoorNameTest, WithoutDoorLstTheArgumentIsUntouched) {
  MatchCommand(menu::kComm, "games.bat");
  EXPECT_EQ(handoff::LookUpDoorName(), "games.bat");
  EXPECT_EQ(menu::MatchedArgument(), "games.bat");
}

TEST_F(DoorNameTest, AMillionLinesWithoutTheDoor) {
  std::string list;
  list.reserve(16 * 1000000);
  for (int i = 0; i < 1000000; ++i) list += "D" + std::to_string(i) + ",Door\r\n";
  Dir().Write("DOOR.LST", list);
  MatchCommand(menu::kComm, "GAMES.BAT");
  EXPECT_EQ(handoff::LookUpDoorName(), "GAMES.BAT");
}

}  // namespace
