// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/resume.h"

#include <gtest/gtest.h>

#include "handoff_fixture.h"
#include "platform/dosfile.h"

namespace {

using handoff_test::DosLines;
using handoff_test::HandoffTest;

class ConfigLinesTest : public HandoffTest {};

TEST_F(ConfigLinesTest, AnsiAndRipPermissions) {
  const std::pair<const char*, bool> cases[] = {
      {"YES", true}, {"yes", true}, {"Yes", true}, {" YES", false}, {"YES ", false}, {"NO", false}, {"", false}};
  for (auto [text, allowed] : cases) {
    WriteConfig("node", text, text);
    EXPECT_EQ(handoff::IsAnsiAllowed(), allowed) << text;
    EXPECT_EQ(handoff::IsRipAllowed(), allowed) << text;
  }
  Dir().Write("Velmora.cfg", DosLines({"TRIBBS", "node", "BBS", "Sysop", "0"}));
  EXPECT_FALSE(handoff::IsAnsiAllowed());
  EXPECT_FALSE(handoff::IsRipAllowed());
  S().configFile = "Missing.cfg";
  EXPECT_EQ(RunUntilHalt([] { handoff::IsAnsiAllowed(); }), dos::kFileNotFound);
}

}  // namespace
