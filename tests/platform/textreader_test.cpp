// SPDX-License-Identifier: BSD-2-Clause
#include "platform/textreader.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

TEST(TextReader, SplitsLinesAsDosAndLinuxEditorsWriteThem) {
  std::string longLine(300, 'x');
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},
      {"\r\n", {""}},
      {"", {}},
      {"a\r\n\x1a"
       "junk\r\n",
       {"a"}},
      {"abc\x1a", {"abc"}},
      {"\x1a"
       "abc",
       {}},
      {longLine + "\r\nnext", {std::string(255, 'x'), "next"}},
      {"\xfe\xff\x01\r\n", {"\xfe\xff\x01"}},
  };
  // Every window size puts line ends, CR LF pairs, Ctrl-Z and the 255th
  // character of a long line on a window's edge somewhere.
  for (size_t window : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(254), size_t(256),
                        dos::TextReader::kWindow}) {
    for (const Case& c : cases) {
      dos::TextReader r(window);
      r.OpenBytes(c.bytes);
      std::vector<std::string> got;
      std::string line;
      while (!r.Eof()) {
        ASSERT_TRUE(r.ReadLine(line));
        got.push_back(line);
      }
      EXPECT_EQ(got, c.lines) << testing::PrintToString(c.bytes) << " window " << window;
      EXPECT_FALSE(r.ReadLine(line));
      EXPECT_EQ(line, "");
    }
  }
}

TEST(TextReader, ViewsAndNumbersAcrossWindowEdges) {
  const std::string bytes = "  1234\r\n" + std::string(1000, 'q') + "\x1a" + "\r\n-56 x\r\ntail";
  for (size_t window : {size_t(1), size_t(4), size_t(7), size_t(300)}) {
    dos::TextReader r(window);
    r.OpenBytes("  1234\r\n" + std::string(1000, 'q') + "\r\n-56 x\r\ntail\x1a\r\nafter");
    int32_t v = 0;
    ASSERT_TRUE(r.ReadNumber(v));
    EXPECT_EQ(v, 1234) << window;
    std::string_view view;
    ASSERT_TRUE(r.ReadLineView(view));
    EXPECT_EQ(view, std::string(255, 'q')) << window;
    ASSERT_TRUE(r.ReadNumber(v));
    EXPECT_EQ(v, -56) << window;
    ASSERT_TRUE(r.ReadLineView(view));
    EXPECT_EQ(view, "tail") << window;
    EXPECT_TRUE(r.Eof()) << window;
  }
  // A Ctrl-Z inside the skipped rest of a long line still ends the file.
  dos::TextReader r(16);
  r.OpenBytes(bytes);
  std::string line;
  r.SkipLine();
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(line, std::string(255, 'q'));
  EXPECT_TRUE(r.Eof());
}

TEST(TextReader, LongLinesForCallersThatKeepThemWhole) {
  dos::TextReader r;
  r.OpenBytes(std::string(1000, 'y') + "\r\nz");
  std::string line;
  ASSERT_TRUE(r.ReadLineLong(line, 4096));
  EXPECT_EQ(line.size(), 1000u);
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(line, "z");
}

TEST(TextReader, ReadsNumbersAsPascalReadThenReadLn) {
  struct Step {
    bool ok;
    int32_t value;
  };
  struct Case {
    std::string bytes;
    std::vector<Step> steps;
    const char* lineAfter;  // the line read after the steps; nullptr: at Eof
  } cases[] = {
      {"  19200  rest\r\nnext", {{true, 19200}}, "next"},
      {"", {{true, 0}, {true, 0}}, nullptr},
      {"\r\n\r\n  42\r\n", {{true, 42}, {true, 0}}, nullptr},
      {"-12\r\n+7\r\n", {{true, -12}, {true, 7}}, nullptr},
      {"3\t4\r\n9", {{true, 3}, {true, 9}}, nullptr},
      {"ABC\r\nnext", {{false, 0}}, "next"},
      {"12abc\r\n", {{false, 0}}, nullptr},
      {"-\r\n", {{false, 0}}, nullptr},
      {"4294967297\r\n", {{true, 1}}, nullptr},  // 32 bits kept, wrapping
      {"7\x1a"
       "8",
       {{true, 7}, {true, 0}},
       nullptr},
  };
  for (const Case& c : cases) {
    dos::TextReader r;
    r.OpenBytes(c.bytes);
    for (const Step& s : c.steps) {
      int32_t v = -99;
      bool ok = r.ReadNumber(v);
      EXPECT_EQ(ok, s.ok) << testing::PrintToString(c.bytes);
      if (ok) {
        EXPECT_EQ(v, s.value) << testing::PrintToString(c.bytes);
      }
    }
    if (c.lineAfter == nullptr) {
      EXPECT_TRUE(r.Eof()) << testing::PrintToString(c.bytes);
    } else {
      std::string line;
      EXPECT_TRUE(r.ReadLine(line));
      EXPECT_EQ(line, c.lineAfter);
    }
  }
}

TEST(TextReader, FlagsNumbersTooLongForThirtyTwoBits) {
  dos::TextReader r;
  r.OpenBytes("2147483647\r\n-2147483648\r\n2147483648\r\n" + std::string(40, '9') + "\r\n");
  int32_t v;
  ASSERT_TRUE(r.ReadNumber(v));
  EXPECT_FALSE(r.Overflowed());
  ASSERT_TRUE(r.ReadNumber(v));
  EXPECT_EQ(v, INT32_MIN);
  EXPECT_FALSE(r.Overflowed());
  ASSERT_TRUE(r.ReadNumber(v));
  EXPECT_TRUE(r.Overflowed());
  ASSERT_TRUE(r.ReadNumber(v));
  EXPECT_TRUE(r.Overflowed());
}

}  // namespace
