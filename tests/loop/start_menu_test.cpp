// SPDX-License-Identifier: BSD-2-Clause
// The menu a new call starts in, as a door server names it.
#include <gtest/gtest.h>

#include "loop/mainloop.h"
#include "support/scratch_dir.h"

namespace {

TEST(StartMenu, VelmoraMenuWhenItNamesAMenuFile) {
  const struct {
    const char* value;
    const char* menu;
  } cases[] = {
      {"Games", "Games"}, {"GAMES_2", "GAMES_2"}, {"", "Main"},
      {"../etc", "Main"},  // never a path
      {"A/B", "Main"},    {"Nine_long", "Main"}, {"Two words", "Main"},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv env("VELMORA_MENU", c.value);
    EXPECT_EQ(menu::StartMenu(), c.menu) << c.value;
  }
  testsupport::ScopedEnv unset("VELMORA_MENU", "", true);
  EXPECT_EQ(menu::StartMenu(), "Main");
}

}  // namespace
