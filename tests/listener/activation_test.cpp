// SPDX-License-Identifier: BSD-2-Clause
// Sockets handed over by the service manager.
#include "listener/activation.h"

#include <gtest/gtest.h>

namespace {

using listener::FrontKind;

TEST(ListenerActivation, NamedSocketsForThisProcessOnly) {
  const struct {
    const char *pid, *fds, *names;
    std::vector<std::pair<int, FrontKind>> want;
  } cases[] = {
      {"42", "1", "", {{3, FrontKind::kTelnet}}},
      {"42", "2", "telnet:rlogin", {{3, FrontKind::kTelnet}, {4, FrontKind::kRlogin}}},
      {"42", "2", "rlogin", {{3, FrontKind::kRlogin}, {4, FrontKind::kTelnet}}},  // fewer names
      {"41", "1", "", {}},   // meant for another process (the one that started us)
      {"", "1", "", {}},     {"42", "", "", {}}, {"42", "x", "", {}},
      {"42", "-1", "", {}},  {"42", "0", "", {}},
  };
  for (const auto& c : cases) {
    const auto got = listener::InheritedEndpoints(c.pid, c.fds, c.names, 42, FrontKind::kTelnet);
    ASSERT_EQ(got.size(), c.want.size()) << c.pid << " " << c.fds << " " << c.names;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].fd, c.want[i].first);
      EXPECT_EQ(got[i].front, c.want[i].second);
    }
  }
  // With --telnet-login every socket not named rlogin is a login port.
  EXPECT_EQ(listener::InheritedEndpoints("7", "1", "", 7, FrontKind::kTelnetLogin)[0].front,
            FrontKind::kTelnetLogin);
}

}  // namespace
