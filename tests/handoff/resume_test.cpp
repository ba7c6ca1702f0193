// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/resume.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "handoff/goodbye.h"
#include "handoff/records/records.h"
#include "handoff_fixture.h"
#include "menu/state.h"
#include "platform/dosfile.h"

namespace {

using handoff_test::DosLines;
using handoff_test::HandoffTest;
using handoff_test::NodeRecord;
using handoff_test::WordAt;

TEST(ResumedTimeLimitTest, MinutesLeftLessTheMinutesAway) {
  struct Case { const char* what; int16_t left, minuteOfHour; int now; int16_t limit; };
  const Case cases[] = {
      {"within the hour", 25, 10, 18, 17},
      {"no time passed", 25, 10, 10, 25},
      {"over the hour", 30, 50, 5, 15},
      {"exactly used", 5, 10, 15, 0},
      {"overrun is not new time", 5, 10, 20, -5},
      {"overrun over the hour", 5, 55, 10, -10},
      {"negative minutes left", -3, 10, 12, -5},
      {"an hour or more is undercounted", 100, 10, 20, 90},
      {"no wrap at the edge", -32768, 0, 59, -32768},
  };
  for (const Case& c : cases)
    EXPECT_EQ(handoff::ResumedTimeLimit(c.left, c.minuteOfHour, c.now), c.limit) << c.what;
}

class ResumeTest : public HandoffTest {
 protected:
  void SetUp() override {
    HandoffTest::SetUp();
    CreateLog();
    Dir().Write("node/nwork/doors.tmp", NodeRecord({{records::kCallMinutes, 60}}));
  }
  void WriteResume(const records::ResumeRecord& r, const std::string& tail = "") {
    Dir().Write("Vetemp.tmp", records::EncodeResume(r) + tail);
    Dir().Write("Vetemp.bat", DosLines({"@ECHO OFF", "Call GAMES"}));
  }
};

TEST_F(ResumeTest, FreshStartOpensMain) {
  Fake().clock.Set(9, 5, 0);
  handoff::ResumeFromHandOff();
  EXPECT_EQ(menu::State().currentMenu, "Main");
  EXPECT_EQ(menu::State().helpLevel, 3);
  EXPECT_EQ(Log(), "        Returned from door at 09:05.\r\n");
}

TEST_F(ResumeTest, ResumeRestoresMenuHelpAndTime) {
  for (const std::string& tail : {std::string(), std::string(5000 - 19, '\xEE')}) {
    WriteResume({1, "GAMES", 25, 35, 10, 2}, tail);
    Fake().clock.Set(14, 18, 0);
    handoff::ResumeFromHandOff();
    EXPECT_EQ(menu::State().currentMenu, "GAMES");
    EXPECT_EQ(menu::State().helpLevel, 2);
    EXPECT_EQ(S().timeLimit, 17);
    EXPECT_EQ(menu::State().minutesOn, 43);
    EXPECT_FALSE(Dir().Exists("Vetemp.tmp"));
    EXPECT_FALSE(Dir().Exists("Vetemp.bat"));
  }
  EXPECT_EQ(Log(), DosLines({"        Returned from door at 14:18.", "        Returned from door at 14:18."}));
}

TEST_F(ResumeTest, OverrunEndsTheCallInsteadOfGivingTime) {
  WriteResume({1, "GAMES", 5, 10, 10, 3});
  Fake().clock.Set(14, 20, 0);
  handoff::ResumeFromHandOff();
  EXPECT_EQ(S().timeLimit, -5);
  EXPECT_EQ(menu::State().minutesOn, 65);
}

// Only Tribbs writes doors.tmp: every other BBS type resumes without it,
// counting the minutes on from the resume record and the minutes away.
TEST_F(ResumeTest, WithoutDoorsTmpOnEveryBbsButTribbs) {
  struct Case {
    const char* type;
    int hour, minute;  // the clock at the resume
    int code;          // kNoHalt, or the fatal stop's
    int16_t limit, minutesOn;
  };
  const Case cases[] = {
      {"DOOR32", 14, 18, testsupport::kNoHalt, 17, 43},  // 35 on + 8 away
      {"gap", 15, 5, testsupport::kNoHalt, -30, 90},     // over the hour: 55 away, 20 over
      {"RBBS", 14, 10, testsupport::kNoHalt, 25, 35},
      {"TRIBBS", 14, 18, dos::kFileNotFound, 0, 0},
      {"tribbs", 14, 18, dos::kFileNotFound, 0, 0},
  };
  for (const Case& c : cases) {
    Dir().Write("Velmora.cfg", DosLines({c.type, "node", "Test BBS", "Test Sysop", "0"}));
    std::filesystem::remove(Dir() / "node/nwork/doors.tmp");
    WriteResume({1, "GAMES", 25, 35, 10, 2});
    menu::ResetState();
    S().timeLimit = 30;
    Fake().clock.Set(c.hour, c.minute, 0);
    EXPECT_EQ(RunUntilHalt([] { handoff::ResumeFromHandOff(); }), c.code) << c.type;
    if (c.code != testsupport::kNoHalt) {
      EXPECT_TRUE(Dir().Exists("Vetemp.tmp")) << c.type;
      continue;
    }
    EXPECT_EQ(menu::State().currentMenu, "GAMES") << c.type;
    EXPECT_EQ(menu::State().helpLevel, 2) << c.type;
    EXPECT_EQ(S().timeLimit, c.limit) << c.type;
    EXPECT_EQ(menu::State().minutesOn, c.minutesOn) << c.type;
    EXPECT_FALSE(Dir().Exists("Vetemp.tmp")) << c.type;
    EXPECT_FALSE(Dir().Exists("Vetemp.bat")) << c.type;
  }
}

// The start-up reads the resume file and doors.tmp once and hands its
// readings to the resume, which must come out as if it had read them
// itself.
TEST_F(ResumeTest, TheStartUpsReadingsGiveWhatTheResumeWouldRead) {
  const records::ResumeRecord r{1, "GAMES", 25, 35, 10, 2};
  Fake().clock.Set(14, 18, 0);

  // doors.tmp read as nwork\doors.tmp, while the resume names
  // NWORK\DOORS.TMP: with both directories there, each name has its own.
  Dir().Write("node/NWORK/DOORS.TMP", NodeRecord({{records::kCallMinutes, 90}}));
  WriteResume(r);
  const handoff::RecordRead lowerCase = handoff::ReadDoorsTmp();
  handoff::RecordRead resume = handoff::ReadResumeFile();
  ASSERT_TRUE(handoff::ResumePending(resume));
  handoff::ResumeFromHandOff(&resume, &lowerCase);
  EXPECT_EQ(S().timeLimit, 17);
  EXPECT_EQ(menu::State().minutesOn, 90 - 17);
  std::filesystem::remove_all(Dir() / "node/NWORK");

  // One directory: the kept reading is the resume's own.
  WriteResume(r);
  resume = handoff::ReadResumeFile();
  handoff::RecordRead doorsTmp = handoff::ReadDoorsTmp();
  doorsTmp.bytes[records::kCallMinutes] = 70;  // tells the kept reading from a new one
  handoff::ResumeFromHandOff(&resume, &doorsTmp);
  EXPECT_EQ(menu::State().minutesOn, 70 - 17);
  EXPECT_FALSE(Dir().Exists("Vetemp.tmp"));

  // A resume file that could not be opened at the look is looked for
  // again: the probes may have waited long in between.
  const handoff::RecordRead none = handoff::ReadResumeFile();
  EXPECT_FALSE(handoff::ResumePending(none));
  WriteResume(r);
  menu::ResetState();
  handoff::ResumeFromHandOff(&none, &doorsTmp);
  EXPECT_EQ(menu::State().currentMenu, "GAMES");

  // A short one was opened: pending, and the stop after the log's line.
  CreateLog();
  Dir().Write("Vetemp.tmp", "short");
  resume = handoff::ReadResumeFile();
  EXPECT_TRUE(handoff::ResumePending(resume));
  EXPECT_EQ(RunUntilHalt([&] { handoff::ResumeFromHandOff(&resume, &doorsTmp); }),
            dos::kReadFault);
  EXPECT_FALSE(Log().empty());
  EXPECT_TRUE(Dir().Exists("Vetemp.tmp"));
}

TEST_F(ResumeTest, DamagedFilesStopWithTheirCodes) {
  // `logged`: the start's line is in the caller log before the stop.
  struct Case { const char* what; std::string resume; bool doorsTmp; std::string doorsBytes; bool batch;
                int code; bool resumeLeft; bool logged; };
  const std::string good = records::EncodeResume({1, "GAMES", 25, 35, 10, 3});
  const Case cases[] = {
      {"empty resume file", "", true, NodeRecord(), true, dos::kReadFault, true, true},
      {"18-byte resume file", good.substr(0, 18), true, NodeRecord(), true, dos::kReadFault, true, true},
      {"no doors.tmp", good, false, "", true, dos::kFileNotFound, true, false},
      {"10-byte doors.tmp", good, true, std::string(10, 'd'), true, dos::kReadFault, true, false},
      {"no Vetemp.bat", good, true, NodeRecord(), false, dos::kFileNotFound, false, true},
  };
  for (const Case& c : cases) {
    CreateLog();
    Dir().Write("Vetemp.tmp", c.resume);
    std::filesystem::remove(Dir() / "Vetemp.bat");
    if (c.batch) Dir().Write("Vetemp.bat", "x\r\n");
    std::filesystem::remove(Dir() / "node/nwork/doors.tmp");
    if (c.doorsTmp) Dir().Write("node/nwork/doors.tmp", c.doorsBytes);
    EXPECT_EQ(RunUntilHalt([] { handoff::ResumeFromHandOff(); }), c.code) << c.what;
    EXPECT_EQ(!Log().empty(), c.logged) << c.what;
    EXPECT_EQ(Dir().Exists("Vetemp.tmp"), c.resumeLeft) << c.what;
    if (c.resumeLeft) {
      EXPECT_EQ(Dir().Read("Vetemp.tmp"), c.resume) << c.what;
    }
    if (c.doorsTmp) {
      EXPECT_EQ(Dir().Read("node/nwork/doors.tmp"), c.doorsBytes) << c.what;
    }
  }
}

class HandOffTest : public HandoffTest {
 protected:
  void SetUp() override {
    HandoffTest::SetUp();
    CreateLog();
    Fake().clock.Set(14, 10, 0);
    S().sessionStartHour = 14;  // the session starts now: no minutes on yet
    S().sessionStartMinute = 10;
    menu::MenuState& s = menu::State();
    s.currentMenu = "GAMES";
    s.minutesLeft = 25;
    s.minutesOn = 35;
    s.helpLevel = 2;
    S().timeLimit = 25;
  }
};

TEST_F(HandOffTest, CommCopiesTheDoorBatch) {
  const std::string longLine(300, 'w');
  Dir().Write("games.bat", "@echo off\r\ncd doors\ntw2002 /n1\r\n" + longLine + "\r\n\x1A" "junk");
  Dir().Write("Vetemp.bat", "old content that must go\r\n");
  Dir().Write("DOOR.LST", DosLines({"GAMES.BAT,Space Trader"}));
  MatchCommand(menu::kComm, "GAMES.BAT");
  EXPECT_EQ(RunUntilHalt([] { handoff::HandOffToDoor(true); }), 1);
  EXPECT_EQ(Dir().Read("Vetemp.bat"), DosLines({"@echo off", "cd doors", "tw2002 /n1", longLine.substr(0, 255)}));
  EXPECT_EQ(Dir().Read("Vetemp.tmp"), records::EncodeResume({1, "GAMES", 25, 35, 10, 2}));
  EXPECT_EQ(Log(), "    Executed door: Space Trader at 14:10.\r\n");
}

TEST_F(HandOffTest, PcommWritesACallLine) {
  menu::State().currentMenu = "LONGMENU9";
  MatchCommand(menu::kPComm, "DOORS\\TW2002.BAT");
  EXPECT_EQ(RunUntilHalt([] { handoff::HandOffToDoor(false); }), 1);
  EXPECT_EQ(Dir().Read("Vetemp.bat"), "@ECHO OFF\r\nCall DOORS\\TW2002.BAT\r\n");
  EXPECT_EQ(Dir().Read("Vetemp.tmp"), records::EncodeResume({1, "LONGMENU", 25, 35, 10, 2}));
  EXPECT_EQ(Log(), "    Executed door: DOORS\\TW2002.BAT at 14:10.\r\n");
}

TEST_F(HandOffTest, UpdatesTheDropFilesFirst) {
  std::string lines;
  for (int i = 0; i < 19; ++i) lines += "a\r\n";
  Dir().Write("node/door.sys", lines);
  MatchCommand(menu::kPComm, "X");
  RunUntilHalt([] { handoff::HandOffToDoor(false); });
  EXPECT_EQ(Dir().Read("node/door.sys"), lines.substr(0, 18 * 3) + "25\r\n");
}

TEST_F(HandOffTest, MissingDoorBatchLeavesAnEmptyBatchAndNoResumeFile) {
  MatchCommand(menu::kComm, "NOSUCH.BAT");
  EXPECT_EQ(RunUntilHalt([] { handoff::HandOffToDoor(true); }), dos::kFileNotFound);
  EXPECT_TRUE(Dir().Exists("Vetemp.bat"));
  EXPECT_EQ(Dir().Read("Vetemp.bat"), "");
  EXPECT_FALSE(Dir().Exists("Vetemp.tmp"));
}

TEST_F(HandOffTest, FullDiskLeavesTheOldBatchWhole) {
  std::filesystem::remove(Dir() / "node/nwork/callers.log");
  Dir().Write("Vetemp.bat", "old\r\n");
  MatchCommand(menu::kPComm, "DOORS\\TW2002.BAT");
  int code = 0;
  {
    handoff_test::FileSizeLimit limit(8);
    code = RunUntilHalt([] { handoff::HandOffToDoor(false); });
  }
  EXPECT_EQ(code, dos::kWriteFault);
  EXPECT_EQ(Dir().Read("Vetemp.bat"), "old\r\n");
  EXPECT_FALSE(Dir().Exists("Vetemp.tmp"));
}

class NodeFilesTest : public HandoffTest {};

TEST_F(NodeFilesTest, MinutesOnFromCallMinutes) {
  EXPECT_EQ(handoff::ReadMinutesOn(), 0);
  Dir().Write("node/nwork/doors.tmp", NodeRecord({{records::kCallMinutes, 60}}));
  S().timeLimit = 45;
  EXPECT_EQ(handoff::ReadMinutesOn(), 15);
  Dir().Write("node/nwork/doors.tmp", std::string(10, 'd'));
  EXPECT_EQ(RunUntilHalt([] { handoff::ReadMinutesOn(); }), dos::kReadFault);
}

TEST_F(NodeFilesTest, LanguageCodeHasTwoDigitsAtLeast) {
  EXPECT_EQ(handoff::ReadLanguageCode(), "01");
  const std::pair<int16_t, const char*> cases[] = {{7, "07"}, {0, "00"}, {12, "12"}, {123, "123"}, {-1, "-1"}};
  for (auto [number, code] : cases) {
    Dir().Write("node/nwork/doors.tmp", NodeRecord({{records::kLanguageNumber, number}}));
    EXPECT_EQ(handoff::ReadLanguageCode(), code) << number;
  }
}

TEST_F(NodeFilesTest, SysopAvailability) {
  EXPECT_TRUE(handoff::ReadSysopAvailable());  // no NODE.DAT
  const std::pair<int16_t, bool> cases[] = {{1, true}, {0, false}, {2, false}, {257, false}};
  for (auto [word, available] : cases) {
    Dir().Write("node/NODE.DAT", NodeRecord({{records::kSysopAvailable, word}}));
    EXPECT_EQ(handoff::ReadSysopAvailable(), available) << word;
  }
  Dir().Write("node/NODE.DAT", std::string(116, '\1'));
  EXPECT_EQ(RunUntilHalt([] { handoff::ReadSysopAvailable(); }), dos::kReadFault);
}

class TribbsMenuTest : public HandoffTest {};

TEST_F(TribbsMenuTest, EachCommandWritesItsCode) {
  struct Case { uint8_t command; const char* name; int16_t code; };
  const Case cases[] = {
      {menu::kTribMain, "Main", 4}, {menu::kTribFile, "File", 5}, {menu::kTribMess, "Message", 6},
      {menu::kTribDoor, "Door", 0}, {menu::kTribSys, "Sysop", 7}, {menu::kTribLog, "Logon", 3},
  };
  for (const Case& c : cases) {
    const std::string before = NodeRecord({{records::kTribbsMenu, 99}}) + "rest";
    Dir().Write("node/nwork/doors.tmp", before);
    CreateLog();
    menu::State().currentMenu = "Main";
    S().timeLimit = 20;
    EXPECT_EQ(RunUntilHalt([&] { handoff::TribbsMenuJump(c.command); }), 0) << c.name;
    std::string expected = before;
    expected[records::kTribbsMenu] = char(c.code);
    expected[records::kTribbsMenu + 1] = 0;
    expected[records::kDoorTimeLimit] = 20;
    expected[records::kDoorTimeLimit + 1] = 0;
    EXPECT_EQ(Dir().Read("node/nwork/doors.tmp"), expected) << c.name;
    EXPECT_EQ(menu::State().previousMenu, "Main");
    EXPECT_EQ(menu::State().currentMenu, c.name);
    EXPECT_EQ(Log(), std::string("    Selected Tribbs ") + c.name + " Menu from the Velmora Main Menu.\r\n");
  }
}

TEST_F(TribbsMenuTest, WithoutDoorsTmpStillEndsWithZero) {
  EXPECT_EQ(RunUntilHalt([] { handoff::TribbsMenuJump(menu::kTribFile); }), 0);
  EXPECT_FALSE(Dir().Exists("node/nwork/doors.tmp"));
}

class GoodbyeTest : public HandoffTest {};

TEST_F(GoodbyeTest, MarksLoggedOffAndUpdatesTheDropFiles) {
  const std::string before = NodeRecord() + NodeRecord();
  Dir().Write("node/nwork/doors.tmp", before);
  Dir().Write("node/Tribbs.sys", DosLines({"1", "2", "3", "4", "5", "6", "7", "8"}));
  S().timeLimit = 12;
  EXPECT_EQ(RunUntilHalt([] { handoff::SayGoodbye(); }), 0);
  const std::string after = Dir().Read("node/nwork/doors.tmp");
  EXPECT_EQ(WordAt(after, records::kLoggedOff), 1);
  EXPECT_EQ(WordAt(after, records::kDoorTimeLimit), 12);
  EXPECT_EQ(after.substr(256), before.substr(256));
  EXPECT_EQ(Dir().Read("node/Tribbs.sys"), DosLines({"1", "2", "3", "4", "5", "6", "12", "8"}));
}

TEST_F(GoodbyeTest, WithoutDoorsTmpStillEndsWithZero) {
  EXPECT_EQ(RunUntilHalt([] { handoff::SayGoodbye(); }), 0);
  EXPECT_FALSE(Dir().Exists("node/nwork/doors.tmp"));
}

}  // namespace
