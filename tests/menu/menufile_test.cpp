// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "menu/menufile.h"
#include "menu/state.h"
#include "menu_fixture.h"
#include "runtime/session.h"

namespace menutest {
namespace {

using menu::MenuCommand;
using menu::State;

// Checks how menu files become command slots, first one line at a time and then as whole files. A
// line holds a level, a keyword, a key and an argument; ParseMenuLine weighs the level against the
// caller's and fills one command. LoadMenu stores the admitted lines in State().commands from slot
// 1 on and their number in commandCount. The file tests write menus into the fixture's scratch
// directory and read that shared state back.
struct LineCase {
  const char* line;
  int16_t callerLevel;
  bool admitted;
  uint8_t type;
  const char* key;
  const char* argument;
};

// A line is admitted when its level is no higher than the caller's, so an empty level, taken as 0,
// still shuts out a caller at -5. A level too large for 16 bits, such as 99999, counts as 0 as
// well. Keys keep their case but only their first letter, "Exp" giving "E", and commas after the
// third belong to the argument.
TEST(MenuLineTest, FieldsOfOneLine) {
  const std::string longArgument(100, 'a');
  const LineCase cases[] = {
      {"10,display,N,NEWS", 10, true, menu::kDisplay, "N", "NEWS"},
      {"10,display,N,NEWS", 9, false, 0, "", ""},
      {"  10,MENU,G,Games", 10, true, menu::kMenu, "G", "Games"},
      // Blanks after the digits, letters or an empty field count as level 0.
      {"10 ,MENU,G,Games", 0, true, menu::kMenu, "G", "Games"},
      {"abc,MENU,G,Games", 0, true, menu::kMenu, "G", "Games"},
      {",MENU,G,Games", -5, false, 0, "", ""},
      {",MENU,G,Games", 0, true, menu::kMenu, "G", "Games"},
      {"-5,MENU,G,Games", -5, true, menu::kMenu, "G", "Games"},
      {"99999,MENU,G,Games", 0, true, menu::kMenu, "G", "Games"},
      {"32767,MENU,G,Games", 32766, false, 0, "", ""},
      {"0,Display,n,NEWS", 0, true, menu::kDisplay, "n", "NEWS"},
      {"0,EXPERT,Exp,", 0, true, menu::kExpert, "E", ""},
      {"0,COMM,D,DOOR.BAT,with,commas", 0, true, menu::kComm, "D", "DOOR.BAT,with,commas"},
      {"0,pdisplayx,P,Secret", 0, true, menu::kPDisplayX, "P", "Secret"},
      // Two commas only: no key field, the rest is the argument.
      {"0,MENU,Games", 0, true, menu::kMenu, "", "Games"},
      {"0,MENU,,Games", 0, true, menu::kMenu, "", "Games"},
      // An empty or unknown keyword takes a slot that does nothing.
      {"0,,K,Games", 0, true, menu::kNoCommand, "", "Games"},
      {"0,EXIT", 0, true, menu::kNoCommand, "", "EXIT"},
      {"0,FROB,F,x", 0, true, menu::kNoCommand, "F", "x"},
      {"", 0, true, menu::kNoCommand, "", ""},
      {"no commas at all", 0, true, menu::kNoCommand, "", "no commas at all"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " at level " + std::to_string(c.callerLevel));
    MenuCommand command;
    command.commandType = menu::kComm;  // what a slot may hold from before
    ASSERT_EQ(menu::ParseMenuLine(c.line, c.callerLevel, command), c.admitted);
    // For a refused line only the return value is checked, not what the command holds.
    if (!c.admitted) continue;
    EXPECT_EQ(command.commandType, c.type);
    EXPECT_EQ(command.commandKey, c.key);
    EXPECT_EQ(command.commandArgument, c.argument);
  }
  MenuCommand command;
  ASSERT_TRUE(menu::ParseMenuLine("0,DISPLAY,L," + longArgument, 0, command));
  // 100 letters go in and 80 are kept.
  EXPECT_EQ(command.commandArgument, longArgument.substr(0, 80));
}

// The position in the list is the expected value, from 0 for COMM to 20 for EXPERT, so the order
// of the names matters.
TEST(MenuLineTest, EveryKeywordHasItsValue) {
  const char* keywords[] = {"COMM",     "MENU",     "TOGGLE",   "EXIT",     "DISPLAY",   "PAGE",
                            "BYE",      "TRIBMAIN", "TRIBFILE", "TRIBMESS", "TRIBDOOR",  "TRIBSYS",
                            "TRIBLOG",  "DISPLAYA", "DISPLAYX", "PMENU",    "PCOMM",     "PDISPLAY",
                            "PDISPLAYA", "PDISPLAYX", "EXPERT"};
  for (size_t i = 0; i < std::size(keywords); ++i) EXPECT_EQ(menu::CommandTypeFor(keywords[i]), i);
  // A known name with a letter added is no match.
  EXPECT_EQ(menu::CommandTypeFor("DISPLAYZ"), menu::kNoCommand);
  EXPECT_EQ(menu::CommandTypeFor(""), menu::kNoCommand);
}

class LoadMenuTest : public MenuTest {};

// "Three" moves up into slot 2, so the slots stay without gaps.
TEST_F(LoadMenuTest, HiddenLinesTakeNoSlot) {
  S().securityLevel = 20;
  WriteLines("Main.mnu", {"10,DISPLAY,A,One", "50,DISPLAY,B,Two", "10,DISPLAY,C,Three"});
  menu::LoadMenu("Main.mnu");
  ASSERT_EQ(State().commandCount, 2);
  EXPECT_EQ(State().commands[1].commandArgument, "One");
  EXPECT_EQ(State().commands[2].commandArgument, "Three");
}

TEST_F(LoadMenuTest, FileNameIgnoresCaseAndCtrlZEndsTheFile) {
  // The literal is split after \x1A because the "0" that follows would otherwise be read as part
  // of the hex escape. The BYE line has no line end before the Ctrl-Z and still counts.
  WriteFile("MAIN.MNU", "0,EXIT,X,\r\n0,BYE,G,Bye\x1A" "0,MENU,M,Other\r\n");
  menu::LoadMenu("Main.mnu");
  ASSERT_EQ(State().commandCount, 2);
  EXPECT_EQ(State().commands[2].commandType, menu::kBye);
}

// Slot 1 holds a COMM command from the first menu; the unknown keyword of the second has to
// overwrite it, or the old kind would stay with the new line.
TEST_F(LoadMenuTest, ReloadLeavesNoKindBehind) {
  WriteLines("Main.mnu", {"0,COMM,D,DOOR.BAT", "0,EXIT,X,"});
  WriteLines("Other.mnu", {"0,UNKNOWN,D,DOOR.BAT"});
  menu::LoadMenu("Main.mnu");
  menu::LoadMenu("Other.mnu");
  ASSERT_EQ(State().commandCount, 1);
  EXPECT_EQ(State().commands[1].commandType, menu::kNoCommand);
}

TEST_F(LoadMenuTest, AdmittedLinesAfterTheHundredthAreIgnored) {
  std::vector<std::string> lines;
  // Odd lines are open to the caller and even ones need level 90, so the hundredth admitted line
  // is number 199. The limit counts admitted lines, not lines read.
  for (int i = 1; i <= 500; ++i) lines.push_back((i % 2 ? "0" : "90") + std::string(",DISPLAY,K,S") + std::to_string(i));
  WriteLines("Big.mnu", lines);
  menu::LoadMenu("Big.mnu");
  ASSERT_EQ(State().commandCount, menu::kMaxCommands);
  EXPECT_EQ(State().commands[1].commandArgument, "S1");
  EXPECT_EQ(State().commands[100].commandArgument, "S199");
}

TEST_F(LoadMenuTest, MissingFileIsTheFatalStop) {
  struct Case { const char* name; int code; };
  // The codes are the DOS errors for a file not found, 2, and a path not found, 3.
  for (const Case& c : {Case{"Nothing.mnu", 2}, Case{"nodir\\Main.mnu", 3}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunUntilHalt([&] { menu::LoadMenu(c.name); }), c.code);
    EXPECT_FALSE(LastReport().empty());
  }
}

TEST_F(LoadMenuTest, DamagedFilesLoadWhatTheyHold) {
  // The fixed seed makes the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string binary;
  for (int i = 0; i < 200000; ++i) binary += char(random() & 0xFF);
  WriteFile("Binary.mnu", binary);
  menu::LoadMenu("Binary.mnu");
  EXPECT_LE(State().commandCount, menu::kMaxCommands);
  for (int i = 1; i <= State().commandCount; ++i) {
    EXPECT_LE(State().commands[size_t(i)].commandKey.size(), 1u);
    EXPECT_LE(State().commands[size_t(i)].commandArgument.size(), 80u);
  }

  // What is cut from the long line must not turn up as a command of its own, so EXIT has to land
  // in slot 2.
  WriteLines("Long.mnu", {"0,DISPLAY,L," + std::string(10000, 'x'), "0,EXIT,X,"});
  menu::LoadMenu("Long.mnu");
  ASSERT_EQ(State().commandCount, 2);
  EXPECT_EQ(State().commands[1].commandArgument, std::string(80, 'x'));
  EXPECT_EQ(State().commands[2].commandType, menu::kExit);

  // A million lines the caller may not see, then one that he may.
  std::string hidden;
  // Eleven bytes a line make a file of about 11 MB; refused lines use up no slots, however many
  // there are.
  for (int i = 0; i < 1000000; ++i) hidden += "9,EXIT,X,\r\n";
  WriteFile("Million.mnu", hidden + "0,EXIT,X,\r\n");
  menu::LoadMenu("Million.mnu");
  ASSERT_EQ(State().commandCount, 1);
  EXPECT_EQ(State().commands[1].commandType, menu::kExit);
}

}  // namespace
}  // namespace menutest
