// SPDX-License-Identifier: BSD-2-Clause
// The RLogin header and stream parsers, fed whole and cut at every byte.
#include "listener/rlogin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using listener::RloginHeaderParser;
using Status = RloginHeaderParser::Status;

std::string Bytes(const char* text, size_t size) { return std::string(text, size); }
#define BYTES(literal) Bytes(literal, sizeof(literal) - 1)

// Feeds `input` in the pieces `cuts` marks; the status, the header and the
// bytes after it.
Status FeedCut(const std::string& input, const std::vector<size_t>& cuts, listener::RloginHeader* h,
               std::string* after) {
  RloginHeaderParser parser;
  Status status = Status::kMore;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(input.size());
  for (size_t end : ends) {
    size_t used = 0;
    status = parser.Feed(input.data() + from, end - from, &used);
    if (status == Status::kDone) {
      *after = input.substr(from + used);
      break;
    }
    if (status == Status::kBad) break;
    from = end;
  }
  *h = parser.Header();
  return status;
}

TEST(RloginHeader, TheHandshakesGatesSendCutAnywhere) {
  const struct {
    std::string bytes;
    std::string client, server, terminal;
    std::string tag, name, code, terminalType, speed;
  } cases[] = {
      // a BBS gate: alias, real name, terminal and rate
      {BYTES("\0client\0server\0ansi-bbs/38400\0"), "client", "server", "ansi-bbs/38400", "",
       "server", "", "ansi-bbs", "38400"},
      // a door-network module: no speed
      {BYTES("\0user\0[TAG]user\0ansi\0"), "user", "[TAG]user", "ansi", "TAG", "user", "", "ansi",
       ""},
      // always a "/", even with no speed
      {BYTES("\0user\0[TAG]user\0xtrn=VELMORA/\0"), "user", "[TAG]user", "xtrn=VELMORA/", "TAG",
       "user", "VELMORA", "", ""},
      {BYTES("\0\0[TAG]name\0xtrn=CODE\0"), "", "[TAG]name", "xtrn=CODE", "TAG", "name", "CODE",
       "", ""},
      {BYTES("\0\0[TAG]name\0\0"), "", "[TAG]name", "", "TAG", "name", "", "", ""},
      // terminal programs: the password first, then the user
      {BYTES("\0s3cret\0Ada Lovelace\0xterm/115200\0"), "s3cret", "Ada Lovelace", "xterm/115200",
       "", "Ada Lovelace", "", "xterm", "115200"},
      {BYTES("\0pw\0[HQ]Bob\0xtrn=LORD/9600\0"), "pw", "[HQ]Bob", "xtrn=LORD/9600", "HQ", "Bob",
       "LORD", "", "9600"},
  };
  for (const auto& c : cases) {
    // Whole, then cut once at every byte, then one byte at a time; the
    // stream's first bytes after the header stay the caller's.
    const std::string input = c.bytes + "keys\xff";
    std::vector<std::vector<size_t>> splits = {{}};
    std::vector<size_t> everyByte;
    for (size_t at = 1; at < input.size(); ++at) {
      splits.push_back({at});
      everyByte.push_back(at);
    }
    splits.push_back(everyByte);
    for (const auto& cuts : splits) {
      SCOPED_TRACE(testing::Message() << c.server << " cut at " << cuts.size() << " places, first "
                                      << (cuts.empty() ? 0 : cuts[0]));
      listener::RloginHeader h;
      std::string after;
      ASSERT_EQ(FeedCut(input, cuts, &h, &after), Status::kDone);
      EXPECT_EQ(h.client, c.client);
      EXPECT_EQ(h.server, c.server);
      EXPECT_EQ(h.terminal, c.terminal);
      EXPECT_EQ(after, "keys\xff");
    }
    listener::RloginHeader h;
    std::string after;
    FeedCut(input, {}, &h, &after);
    listener::RloginRequest r;
    std::string why;
    ASSERT_TRUE(listener::ReadRloginRequest(h, &r, &why)) << why;
    EXPECT_EQ(r.tag, c.tag);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.passCode, c.client);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.terminal, c.terminalType);
    EXPECT_EQ(r.speed, c.speed);
  }
}

TEST(RloginHeader, RefusesWhatNoClientSends) {
  const struct {
    std::string bytes;
    Status status;
  } cases[] = {
      {"GET / HTTP/1.0\r\n", Status::kBad},                 // no leading NUL
      {"\xff\xfd\x18", Status::kBad},                       // a telnet client
      {BYTES("\0") + std::string(129, 'a') + BYTES("\0"), Status::kBad},  // field too long
      {BYTES("\0") + std::string(128, 'a') + BYTES("\0b\0c\0"), Status::kDone},
      {BYTES("\0a\0b"), Status::kMore},  // still waiting (the deadline ends it)
  };
  for (const auto& c : cases) {
    listener::RloginHeader h;
    std::string after;
    EXPECT_EQ(FeedCut(c.bytes, {}, &h, &after), c.status) << c.bytes.size() << " bytes";
  }
  // Once bad, it stays bad, whatever comes next.
  RloginHeaderParser parser;
  size_t used = 0;
  EXPECT_EQ(parser.Feed("x", 1, &used), Status::kBad);
  EXPECT_EQ(parser.Feed("\0a\0b\0c\0", 7, &used), Status::kBad);
}

TEST(RloginHeader, CallerFieldsThatCannotBeAnIdentity) {
  const struct {
    const char* server;
    const char* terminal;
  } cases[] = {
      {"", "ansi"},          {"[TAG]", "ansi"},    {"[]name", "ansi"},
      {"[TAG name", "ansi"}, {"   ", "ansi"},      {"na\rme", "ansi"},
      {"na\x1bme", "ansi"},  {"na\xe9me", "ansi"}, {"name", "xtrn=A\r\nB"},
  };
  for (const auto& c : cases) {
    listener::RloginRequest r;
    std::string why;
    EXPECT_FALSE(listener::ReadRloginRequest({"", c.server, c.terminal}, &r, &why)) << c.server;
    EXPECT_NE(why, "");
  }
  // Padding blanks are trimmed; a speed that is not digits is dropped.
  listener::RloginRequest r;
  std::string why;
  ASSERT_TRUE(listener::ReadRloginRequest({"", "[T] Ada ", "vt100/fast"}, &r, &why));
  EXPECT_EQ(r.name, "Ada");
  EXPECT_EQ(r.terminal, "vt100");
  EXPECT_EQ(r.speed, "");
}

// Runs `input` through a filter cut at `cut` (0: whole), flushing at the end.
std::string Filter(const std::string& input, size_t cut, std::vector<listener::WindowSize>* sizes,
                   bool flush = true) {
  listener::RloginStreamFilter filter;
  std::string out;
  if (cut == 0 || cut >= input.size()) {
    filter.Feed(input.data(), input.size(), &out, sizes);
  } else {
    filter.Feed(input.data(), cut, &out, sizes);
    filter.Feed(input.data() + cut, input.size() - cut, &out, sizes);
  }
  if (flush) filter.Flush(&out);
  return out;
}

TEST(RloginStream, WindowSizesAreTakenOutEveryOtherByteStays) {
  const std::string be25x80 = BYTES("\xff\xff\x73\x73\x00\x19\x00\x50\x00\x00\x00\x00");
  const std::string le50x132 = BYTES("\xff\xff\x73\x73\x32\x00\x84\x00\x00\x00\x00\x00");
  const struct {
    std::string input;
    std::string out;
    std::vector<std::pair<int, int>> sizes;
  } cases[] = {
      {be25x80, "", {{25, 80}}},                          // Debian's client, big-endian
      {le50x132, "", {{50, 132}}},                        // little-endian
      {"ab" + be25x80 + "cd", "abcd", {{25, 80}}},        // unasked, mid-stream
      {be25x80 + le50x132, "", {{25, 80}, {50, 132}}},    // one after another
      {"\xff", "\xff", {}},                               // a lone FFh
      {"a\xffz", "a\xffz", {}},
      {"\xff\xff", "\xff\xff", {}},
      {"\xff\xff\x73x", "\xff\xff\x73x", {}},
      {"\xff" + be25x80, "\xff", {{25, 80}}},             // FF before the marker
      {"\xff\xff\xff\x73\x73" + be25x80.substr(4), "\xff", {{25, 80}}},
      // a marker with sizes no screen has: dropped, the stream goes on
      {BYTES("\xff\xff\x73\x73\xff\xff\xff\xff\x00\x00\x00\x00") + "ok", "ok", {}},
  };
  for (const auto& c : cases) {
    for (size_t cut = 0; cut < c.input.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << c.input.size() << " bytes cut at " << cut);
      std::vector<listener::WindowSize> sizes;
      EXPECT_EQ(Filter(c.input, cut, &sizes), c.out);
      ASSERT_EQ(sizes.size(), c.sizes.size());
      for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(sizes[i].rows, c.sizes[i].first);
        EXPECT_EQ(sizes[i].cols, c.sizes[i].second);
      }
    }
  }
}

TEST(RloginStream, ALoneFfWaitsOnlyUntilTheFlush) {
  listener::RloginStreamFilter filter;
  std::string out;
  std::vector<listener::WindowSize> sizes;
  filter.Feed("x\xff", 2, &out, &sizes);
  EXPECT_EQ(out, "x");
  EXPECT_TRUE(filter.Holding());
  filter.Flush(&out);
  EXPECT_EQ(out, "x\xff");
  EXPECT_FALSE(filter.Holding());
  // A message cut after its marker is held through a flush: its rest comes.
  out.clear();
  filter.Feed("\xff\xff\x73\x73\x00", 5, &out, &sizes);
  filter.Flush(&out);
  EXPECT_EQ(out, "");
  filter.Feed("\x18\x00\x50\x00\x00\x00\x00", 7, &out, &sizes);
  EXPECT_EQ(out, "");
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].rows, 24);
}

}  // namespace
