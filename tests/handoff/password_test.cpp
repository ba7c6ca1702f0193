// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/password.h"

#include <gtest/gtest.h>

#include "handoff/actlog.h"
#include "handoff_fixture.h"
#include "menu/language.h"
#include "menu/state.h"

namespace {

using handoff_test::DosLines;
using handoff_test::HandoffTest;

class PasswordTest : public HandoffTest {};

TEST_F(PasswordTest, AnswerAgainstTheFile) {
  struct Case { const char* what; std::string file; const char* typed; bool accepted; };
  const Case cases[] = {
      {"small letters typed", DosLines({"SECRET,SWORDFISH"}), "swordfish", true},
      {"capitals typed", DosLines({"secret,swordfish"}), "SWORDFISH", true},
      {"wrong password", DosLines({"SECRET,swordfish"}), "tuna", false},
      {"trailing blank not typed", DosLines({"SECRET,fish "}), "fish", false},
      {"trailing blank typed", DosLines({"SECRET,fish "}), "fish ", true},
      {"second line's password", DosLines({"SECRET,one", "SECRET,two"}), "two", true},
      {"first line's password", DosLines({"SECRET,one", "SECRET,two"}), "one", true},
      {"empty answer, empty password", DosLines({"SECRET,"}), "", true},
      {"empty answer, a password", DosLines({"SECRET,x"}), "", false},
      {"commas belong to the password", DosLines({"SECRET,a, b"}), "a, b", true},
      {"another entry's password", DosLines({"OTHER,fish"}), "fish", false},
      {"comma-less and empty lines", DosLines({"", "fish", "", "SECRET,fish"}), "fish", true},
      {"comma-less line names nothing", DosLines({"fish"}), "fish", false},
  };
  for (const Case& c : cases) {
    Dir().Write("Password.mnu", c.file);
    MatchCommand(menu::kPMenu, "secret");
    Type(std::string(c.typed) + "\r");
    EXPECT_EQ(handoff::CheckPassword(".mnu"), c.accepted) << c.what;
    EXPECT_EQ(menu::MatchedArgument(), "SECRET") << c.what;
  }
}

TEST_F(PasswordTest, NoFileRefusesWithoutAsking) {
  MatchCommand(menu::kPDisplay, "pics");
  Type("x");
  EXPECT_FALSE(handoff::CheckPassword(".scr"));
  EXPECT_TRUE(Fake().keyboard.KeyWaiting());
  EXPECT_EQ(menu::MatchedArgument(), "pics");
}

TEST_F(PasswordTest, EachKindHasItsFile) {
  Dir().Write("PASSWORD.DOR", DosLines({"TW.BAT,door"}));
  Dir().Write("password.scr", DosLines({"PICS,screen"}));
  MatchCommand(menu::kPComm, "tw.bat");
  Type("door\r");
  EXPECT_TRUE(handoff::CheckPassword(".dor"));
  MatchCommand(menu::kPDisplay, "pics");
  Type("door\r");
  EXPECT_FALSE(handoff::CheckPassword(".scr"));
}

TEST_F(PasswordTest, RefusalWithoutAFailureScreenIsLoggedAndPauses) {
  CreateLog();
  menu::State().modeSuffix = ".B01";
  menu::Language().accessDeniedText = "Access denied";
  MatchCommand(menu::kPDisplay, "PICS");
  Type("k");
  const int64_t before = Fake().clock.MonotonicMs();
  handoff::ShowPasswordRefusal(handoff::kLogPasswordScreen);
  EXPECT_GE(Fake().clock.MonotonicMs() - before, 100);
  EXPECT_TRUE(Fake().keyboard.KeyWaiting());
  EXPECT_EQ(Log(), "    Password Failure for PICS Screen.\r\n");
}

TEST_F(PasswordTest, RefusalWithAFailureScreenWaitsForAKey) {
  CreateLog();
  menu::State().modeSuffix = ".B01";
  menu::Language().pressKeyPrompt = "Press a key";
  Dir().Write("failure.BBS", "No entry.\r\n");
  MatchCommand(menu::kPComm, "TW.BAT");
  Type("k");
  Type("m");
  handoff::ShowPasswordRefusal(handoff::kLogPasswordDoor);
  ASSERT_TRUE(Fake().keyboard.KeyWaiting());  // one key taken, the next left
  EXPECT_EQ(Fake().keyboard.ReadKey(), 'm');
  EXPECT_EQ(Log(), "    Password Failure for TW.BAT.\r\n");
}

}  // namespace
