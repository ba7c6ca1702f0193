// SPDX-License-Identifier: BSD-2-Clause
// The allow file: networks, tags bound to them, secrets.
#include "listener/allow.h"

#include <gtest/gtest.h>

namespace {

listener::Address At(const char* text) {
  listener::Address a;
  EXPECT_TRUE(listener::ParseAddress(text, &a)) << text;
  return a;
}

TEST(ListenerAllow, ReadsTheFileOrNamesTheBadLine) {
  std::vector<listener::AllowEntry> entries;
  std::string error;
  ASSERT_TRUE(listener::ParseAllowText(
      "# comment\r\n\r\n192.0.2.10 HQ s3cret\r\n198.51.100.0/24 NET\n2001:db8::/32 SIX\n",
      &entries, &error))
      << error;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].tag, "HQ");
  EXPECT_EQ(entries[0].secret, "s3cret");
  EXPECT_EQ(entries[1].bits, 24);
  EXPECT_EQ(entries[2].line, 5);
  for (const char* bad : {"192.0.2.300 HQ\n", "192.0.2.1\n", "192.0.2.0/33 HQ\n",
                          "192.0.2.1 H]Q\n", "192.0.2.1 HQ secret extra\n", "host.example HQ\n"}) {
    EXPECT_FALSE(listener::ParseAllowText(std::string("# ok\n") + bad, &entries, &error)) << bad;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  }
}

TEST(ListenerAllow, BindsTheTagToItsAddressAndChecksTheSecret) {
  std::vector<listener::AllowEntry> allow;
  std::string error;
  ASSERT_TRUE(listener::ParseAllowText("10.0.0.0/8 WIDE\n10.1.2.3 HQ s3cret\n10.1.2.3 ALSO\n",
                                       &allow, &error))
      << error;
  const struct {
    const char* from;
    const char* sent;
    const char* pass;
    const char* tag;  // null: refused
  } cases[] = {
      {"10.1.2.3", "", "s3cret", "HQ"},         // the narrowest entry when no tag is sent
      {"10.1.2.3", "hq", "s3cret", "HQ"},       // tags compare without case
      {"10.1.2.3", "HQ", "s3cre", nullptr},     // a secret cut short
      {"10.1.2.3", "HQ", "s3cret!", nullptr},
      {"10.1.2.3", "ALSO", "", "ALSO"},         // no secret in that entry
      {"10.1.2.3", "WIDE", "", "WIDE"},         // the wider network holds it too
      {"10.9.9.9", "HQ", "s3cret", nullptr},    // HQ is bound to another address
      {"10.9.9.9", "", "", "WIDE"},
      {"192.0.2.1", "", "", nullptr},           // no entry at all
      {"::ffff:10.1.2.3", "", "s3cret", "HQ"},  // a mapped IPv4 caller is that caller
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " [" + c.sent + "]");
    std::string tag, refusal, why;
    const bool ok = listener::BindTag(&allow, At(c.from), c.sent, c.pass, &tag, &refusal, &why);
    ASSERT_EQ(ok, c.tag != nullptr) << why;
    if (ok) {
      EXPECT_EQ(tag, c.tag);
    } else {
      EXPECT_NE(refusal, "");
      EXPECT_NE(why.find(c.from[0] == ':' ? "10.1.2.3" : c.from), std::string::npos) << why;
    }
  }
  // Without an allow file the tag sent stands.
  std::string tag, refusal, why;
  EXPECT_TRUE(listener::BindTag(nullptr, At("127.0.0.1"), "ANY", "", &tag, &refusal, &why));
  EXPECT_EQ(tag, "ANY");
}

TEST(ListenerAllow, LoopbackAddresses) {
  for (const char* yes : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(listener::IsLoopback(yes)) << yes;
  for (const char* no : {"0.0.0.0", "::", "192.0.2.1", "::2", "localhost", ""})
    EXPECT_FALSE(listener::IsLoopback(no)) << no;
}

}  // namespace
