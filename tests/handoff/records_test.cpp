// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/records/records.h"

#include <gtest/gtest.h>

#include "handoff_fixture.h"
#include "platform/dosfile.h"
#include "support/scratch_dir.h"

namespace {

using handoff_test::NodeRecord;
using handoff_test::WordAt;
using records::ResumeRecord;
using testsupport::ScopedChdir;
using testsupport::ScratchDir;

std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += char(b);
  return s;
}

TEST(ResumeRecordTest, EncodesTheNineteenBytes) {
  struct Case {
    int16_t returning;
    const char* menu;
    int16_t left, on, minute, help;
    std::string bytes;
  };
  const Case cases[] = {
      {1, "MAIN", 25, 35, 10, 3,
       Bytes({1, 0, 4, 'M', 'A', 'I', 'N', 0, 0, 0, 0, 25, 0, 35, 0, 10, 0, 3, 0})},
      // Negative minutes and a name cut to its first eight characters.
      {0, "LONGNAME10", -5, 300, 59, 1,
       Bytes(
           {0, 0, 8, 'L', 'O', 'N', 'G', 'N', 'A', 'M', 'E', 0xFB, 0xFF, 0x2C, 0x01, 59, 0, 1, 0})},
      {1, "", 0, 0, 0, 2, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0})},
  };
  for (const Case& c : cases) {
    const ResumeRecord rec{c.returning, c.menu, c.left, c.on, c.minute, c.help};
    EXPECT_EQ(records::EncodeResume(rec), c.bytes) << c.menu;
  }
}

TEST(ResumeRecordTest, DecodesWhatWasEncoded) {
  const ResumeRecord in{1, "GAMES", 42, 18, 7, 2};
  std::string bytes = records::EncodeResume(in);
  for (std::string tail : {std::string(), std::string(5000 - 19, 'x')}) {
    auto out = records::DecodeResume(bytes + tail);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->returning, 1);
    EXPECT_EQ(out->menuName, "GAMES");
    EXPECT_EQ(out->minutesLeft, 42);
    EXPECT_EQ(out->minutesOn, 18);
    EXPECT_EQ(out->minuteOfHour, 7);
    EXPECT_EQ(out->helpLevel, 2);
  }
}

TEST(ResumeRecordTest, RefusesShortAndClampsDamagedLength) {
  EXPECT_FALSE(records::DecodeResume(""));
  EXPECT_FALSE(records::DecodeResume(std::string(18, '\1')));
  std::string bytes = records::EncodeResume({1, "ABCDEFGH", 1, 2, 3, 3});
  bytes[2] = char(200);
  auto out = records::DecodeResume(bytes + "trailing");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->menuName, "ABCDEFGH");
  EXPECT_EQ(out->minutesLeft, 1);
}

TEST(TribbsTargetTest, NamesAndKeywords) {
  const std::pair<int16_t, const char*> names[] = {
      {0, "Door"}, {1, ""},        {2, ""},      {3, "Logon"}, {4, "Main"},
      {5, "File"}, {6, "Message"}, {7, "Sysop"}, {8, ""},      {-1, ""}};
  for (auto [code, name] : names) EXPECT_EQ(records::TribbsMenuName(code), name) << code;

  const std::pair<const char*, int> keywords[] = {
      {"TRIBMAIN", 4}, {"TRIBFILE", 5},  {"TRIBMESS", 6},   {"TRIBDOOR", 0}, {"TRIBSYS", 7},
      {"TRIBLOG", 3},  {"tribmain", -1}, {"TRIBMAIN ", -1}, {"", -1}};
  for (auto [word, code] : keywords) {
    const records::TribbsTarget* t = records::FindTribbsTarget(word);
    if (code < 0) {
      EXPECT_EQ(t, nullptr) << word;
    } else {
      ASSERT_NE(t, nullptr) << word;
      EXPECT_EQ(t->code, code);
    }
  }
}

TEST(TimeTextTest, TwoDigitsEach) {
  EXPECT_EQ(records::TimeText(9, 5), "09:05");
  EXPECT_EQ(records::TimeText(14, 7), "14:07");
  EXPECT_EQ(records::TimeText(0, 0), "00:00");
  EXPECT_EQ(records::TimeText(23, 59), "23:59");
}

TEST(RewriteNodeWordTest, ChangesOneWordAndKeepsEveryOtherByte) {
  ScratchDir dir;
  ScopedChdir cwd(dir.Path());
  struct Case {
    const char* what;
    std::string before;
  };
  const Case cases[] = {
      {"one record", NodeRecord()},
      {"further records", NodeRecord() + NodeRecord({{28, 99}}) + "tail"},
  };
  for (const Case& c : cases) {
    dir.Write("nwork/doors.tmp", c.before);
    int error = -1;
    ASSERT_TRUE(records::RewriteNodeWord("nwork\\DOORS.TMP", records::kTribbsMenu, 5, &error))
        << c.what;
    std::string after = dir.Read("nwork/doors.tmp");
    std::string expected = c.before;
    expected[28] = 5;
    expected[29] = 0;
    EXPECT_EQ(after, expected) << c.what;
    EXPECT_EQ(WordAt(after, records::kTribbsMenu), 5);
  }
}

TEST(RewriteNodeWordTest, ShortOrMissingFileIsLeftAlone) {
  ScratchDir dir;
  ScopedChdir cwd(dir.Path());
  dir.Write("nwork/doors.tmp", std::string(10, 'z'));
  int error = 0;
  EXPECT_FALSE(records::RewriteNodeWord("nwork\\doors.tmp", records::kLoggedOff, 1, &error));
  EXPECT_EQ(error, dos::kReadFault);
  EXPECT_EQ(dir.Read("nwork/doors.tmp"), std::string(10, 'z'));

  error = 0;
  EXPECT_FALSE(records::RewriteNodeWord("nwork\\missing.tmp", records::kLoggedOff, 1, &error));
  EXPECT_EQ(error, dos::kFileNotFound);
  EXPECT_FALSE(dir.Exists("nwork/missing.tmp"));
}

}  // namespace
