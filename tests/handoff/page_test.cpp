// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/page.h"

#include <gtest/gtest.h>

#include "handoff_fixture.h"
#include "menu/language.h"
#include "menu/state.h"
#include "runtime/input.h"

namespace {

using handoff_test::HandoffTest;

class PageTest : public HandoffTest {
 protected:
  void SetUp() override {
    HandoffTest::SetUp();
    CreateLog();
    menu::State().currentMenu = "Main";
    menu::State().modeSuffix = ".B01";
    menu::LanguageTexts& t = menu::Language();
    t.pageQuestion = "Page the sysop? ";
    t.pageYesKey = 'Y';
    t.pagingText = "Paging";
    t.yesEchoText = "Yes";
    t.noEchoText = "No";
    t.pressKeyPrompt = "Press a key";
    MakeRemote();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }
};

TEST_F(PageTest, NoAnswerRunsNineteenCycles) {
  Type("y");
  Type("z", 30000);  // the press-a-key wait after the page
  const int64_t start = Fake().clock.MonotonicMs();
  handoff::PageSysop(true, "nopage");
  const std::string sent = SentRaw();
  EXPECT_EQ(Count(sent, ". "), 19u);
  EXPECT_EQ(Count(sent, "\x07"), 19u);
  EXPECT_EQ(Fake().speaker.tones, 19);
  EXPECT_EQ(Fake().speaker.hzNow, 0);
  EXPECT_GE(Fake().clock.MonotonicMs() - start, 19000);
  EXPECT_FALSE(Fake().keyboard.KeyWaiting());
  EXPECT_EQ(Log(), "    Selected Page Sysop from the Velmora Main Menu.\r\n");
}

TEST_F(PageTest, AKeyDuringTheThirdCycleEndsThePageAndStaysWaiting) {
  Type("\r");
  Type("m", 2500);
  handoff::PageSysop(true, "nopage");
  EXPECT_EQ(Count(SentRaw(), ". "), 3u);
  EXPECT_EQ(Fake().speaker.tones, 3);
  EXPECT_EQ(Fake().speaker.hzNow, 0);
  ASSERT_TRUE(Fake().keyboard.KeyWaiting());
  EXPECT_EQ(Fake().keyboard.ReadKey(), 'm');
}

// The caller's cursor and function keys are no answer to the question and
// do not end the page; any other byte, a lone ESC included, ends it and is
// left for the menu.
TEST_F(PageTest, CallerCursorKeysNeitherAnswerNorEndThePage) {
  const struct {
    const char* name;
    std::string afterYes;
    size_t cycles;
    int16_t left;  // the caller's next key after the page, -1 for none
  } cases[] = {
      {"cursor keys", "\x1b[A\x1b[1;5D", 19, -1},
      {"function keys", "\x1bOP\x1b[15~", 19, -1},
      {"a letter", "m", 1, 'm'},
      {"ESC alone", "\x1b", 1, 0x1b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SentRaw();
    Fake().line.Receive("\x1b[By" + c.afterYes);
    if (c.cycles == 19) Type("z", 30000);  // the press-a-key wait after the page
    handoff::PageSysop(true, "nopage");
    const std::string sent = SentRaw();
    EXPECT_NE(sent.find("Yes"), std::string::npos) << sent;
    EXPECT_EQ(Count(sent, ". "), c.cycles);
    EXPECT_EQ(Fake().speaker.hzNow, 0);
    EXPECT_EQ(door::DoorCallerKey(), c.left);
    EXPECT_EQ(door::DoorCallerKey(), -1);
  }
}

TEST_F(PageTest, AnyOtherAnswerDoesNotPage) {
  Type("n");
  handoff::PageSysop(true, "nopage");
  EXPECT_EQ(Count(SentRaw(), ". "), 0u);
  EXPECT_EQ(Fake().speaker.tones, 0);
  EXPECT_FALSE(Fake().keyboard.KeyWaiting());
}

TEST_F(PageTest, UnavailableSysopIsNotAsked) {
  Type("q");
  Type("r");
  handoff::PageSysop(false, "nopage");
  EXPECT_EQ(Fake().speaker.tones, 0);
  EXPECT_EQ(Count(SentRaw(), "Page the sysop?"), 0u);
  ASSERT_TRUE(Fake().keyboard.KeyWaiting());  // one key wait only
  EXPECT_EQ(Fake().keyboard.ReadKey(), 'r');
}

}  // namespace
