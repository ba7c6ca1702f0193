// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/droptime.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "handoff_fixture.h"
#include "platform/dosfile.h"

namespace {

using handoff_test::DosLines;
using handoff_test::FileSizeLimit;
using handoff_test::HandoffTest;
using handoff_test::NodeRecord;
using handoff_test::WordAt;

class DropTimeTest : public HandoffTest {
 protected:
  static std::string Numbered(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += "L" + std::to_string(i) + "\r\n";
    return s;
  }
  static std::string NumberedWith(int count, int line, const std::string& value) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += (i == line ? value : "L" + std::to_string(i)) + "\r\n";
    return s;
  }
  size_t FileCount() {
    size_t n = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(Dir().Path()))
      if (e.is_regular_file()) ++n;
    return n;
  }
};

TEST_F(DropTimeTest, RewritesTheTimeLineOfEveryDropFilePresent) {
  struct Case {
    const char* file;
    int lines;
    int timeLine;
    int limit;
    std::string value;
  };
  const Case cases[] = {
      {"DOOR.SYS", 52, 19, 30, "30"},  {"dorinfo1.def", 13, 12, 30, "30"},
      {"TRIBBS.SYS", 7, 7, 30, "30"},  {"UTIDOOR.TXT", 5, 5, 12, "720"},
      {"CallInfo.BBS", 30, 5, 0, "0"}, {"sfdoors.dat", 7, 7, -3, "-3"},
      {"DOOR32.SYS", 11, 9, 45, "45"}, {"utidoor.txt", 5, 5, 1000, "60000"},
  };
  for (const Case& c : cases) {
    Dir().Write(std::string("node/") + c.file, Numbered(c.lines));
    S().timeLimit = int16_t(c.limit);
    handoff::UpdateDropFileTimes();
    EXPECT_EQ(Dir().Read(std::string("node/") + c.file), NumberedWith(c.lines, c.timeLine, c.value))
        << c.file;
    std::filesystem::remove(Dir() / (std::string("node/") + c.file));
  }
}

// The DORINFOn.DEF read in place of a missing DORINFO1.DEF is the BBS's file
// for this node: its time line is rewritten too, and no other node's.
TEST_F(DropTimeTest, TheNumberedDorinfoTheDoorReadGetsItsTime) {
  Dir().Write("node/DORINFO2.DEF", Numbered(12));
  Dir().Write("node/DORINFO3.DEF", Numbered(12));
  S().numberedDorinfo = "dorinfo2.def";
  S().timeLimit = 25;
  handoff::UpdateDropFileTimes();
  EXPECT_EQ(Dir().Read("node/DORINFO2.DEF"), NumberedWith(12, 12, "25"));
  EXPECT_EQ(Dir().Read("node/DORINFO3.DEF"), Numbered(12));
}

TEST_F(DropTimeTest, ShortFileIsLeftAsItWas) {
  Dir().Write("node/callinfo.bbs", Numbered(3));
  handoff::UpdateDropFileTimes();
  EXPECT_EQ(Dir().Read("node/callinfo.bbs"), Numbered(3));
}

TEST_F(DropTimeTest, StoresTheTimeLimitInDoorsTmpAndKeepsFurtherRecords) {
  const std::string before = NodeRecord({{6, 90}}) + NodeRecord() + "xyz";
  Dir().Write("node/nwork/DOORS.TMP", before);
  S().timeLimit = 41;
  handoff::UpdateDropFileTimes();
  std::string expected = before;
  expected[46] = 41;
  expected[47] = 0;
  EXPECT_EQ(Dir().Read("node/nwork/DOORS.TMP"), expected);
}

TEST_F(DropTimeTest, CreatesNothing) {
  const size_t before = FileCount();
  handoff::UpdateDropFileTimes();
  EXPECT_EQ(FileCount(), before);
  EXPECT_FALSE(Dir().Exists("node/nwork/doors.tmp"));
  EXPECT_FALSE(Dir().Exists("node/door.sys"));
}

TEST_F(DropTimeTest, NodeDirectoryIsUsedAsWritten) {
  WriteConfig("node\\");
  Dir().Write("node/door.sys", Numbered(20));
  handoff::UpdateDropFileTimes();
  EXPECT_EQ(Dir().Read("node/door.sys"), NumberedWith(20, 19, "30"));
}

TEST_F(DropTimeTest, ShortDoorsTmpIsAFatalStopAndStaysWhole) {
  Dir().Write("node/door.sys", Numbered(20));
  Dir().Write("node/nwork/doors.tmp", std::string(10, 'q'));
  EXPECT_EQ(RunUntilHalt([] { handoff::UpdateDropFileTimes(); }), dos::kReadFault);
  EXPECT_EQ(Dir().Read("node/nwork/doors.tmp"), std::string(10, 'q'));
}

TEST_F(DropTimeTest, MissingConfigurationIsAFatalStop) {
  S().configFile = "Missing.cfg";
  EXPECT_EQ(RunUntilHalt([] { handoff::UpdateDropFileTimes(); }), dos::kFileNotFound);
}

TEST_F(DropTimeTest, FullDiskLeavesTheOldFileWhole) {
  struct Case {
    const char* file;
    std::string bytes;
  };
  const Case cases[] = {
      {"node/door.sys", Numbered(52)},
      {"node/nwork/doors.tmp", NodeRecord()},
  };
  for (const Case& c : cases) {
    Dir().Write(c.file, c.bytes);
    int code = 0;
    {
      FileSizeLimit limit(16);
      code = RunUntilHalt([] { handoff::UpdateDropFileTimes(); });
    }
    EXPECT_EQ(code, dos::kWriteFault) << c.file;
    EXPECT_EQ(Dir().Read(c.file), c.bytes) << c.file;
    std::filesystem::remove(Dir() / c.file);
  }
}

}  // namespace
