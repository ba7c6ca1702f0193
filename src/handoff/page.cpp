// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/page.h"

#include "handoff/actlog.h"
#include "handoff/nodefiles.h"
#include "menu/language.h"
#include "menu/screens.h"
#include "menu/state.h"
#include "platform/host.h"
#include "platform/textreader.h"
#include "platform/watch.h"
#include "runtime/console.h"
#include "runtime/input.h"
#include "runtime/session.h"

namespace handoff {

namespace {

constexpr int kPageTone = 700;
constexpr int kPageCycles = 19;
constexpr int kCycleMs = 1000;
constexpr uint8_t kCr = 13;

void SpeakerOff() {
  if (host::TheHost().speaker) host::TheHost().speaker->Off();
}

void SpeakerTone() {
  if (host::TheHost().speaker) host::TheHost().speaker->Tone(kPageTone);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

void ShowResolvedScreen(const std::string& screen) {
  dos::TextReader found;
  const std::string suffix = menu::ResolveScreenSuffix(screen, menu::State().modeSuffix, found);
  menu::ApplyRipReset(suffix);
  // Nothing found: a file named with ".NOT" is still shown when there is one.
  if (found.IsOpen())
    menu::ShowScreen(found, screen + suffix);
  else
    menu::ShowScreen(screen + suffix);
}

bool KeyStopsPage() {
  host::KeyboardSource* local = host::TheHost().keyboard;
  return (local && local->KeyWaiting()) || door::DoorKeyPressWaiting();
}

}  // namespace

void PageSysop(bool available, const std::string& screen) {
  WriteActivityLog(kLogPageSysop);
  const menu::LanguageTexts& text = menu::Language();
  const std::string& modeSuffix = menu::State().modeSuffix;

  if (!available) {
    door::DoorSetColor(15, 0);
    if (!menu::ShowScreen(screen + modeSuffix)) ShowResolvedScreen(screen);
    door::DoorSetColor(15, 0);
    menu::ShowTextInline(text.pressKeyPrompt);
    door::DoorGetKey();
    door::DoorWriteLine("");
    return;
  }

  door::DoorSetColor(15, 0);
  menu::ShowTextInline(text.pageQuestion);
  const uint8_t key = door::DoorGetKey();
  if (key != kCr && Upper(char(key)) != Upper(text.pageYesKey)) {
    menu::ShowText(text.noEchoText);
    SpeakerOff();
    return;
  }

  menu::ShowText(text.yesEchoText);
  menu::ShowTextInline(text.pagingText);
  host::WatchEvent(host::watch::Event::kPage, door::Session().callerName);
  // The key that ends the page is left waiting: the menu reads it next.
  int cycle = 1;
  do {
    door::DoorWrite(". ");
    door::DoorBell();
    SpeakerTone();
    PauseMs(kCycleMs);
    ++cycle;
  } while (cycle <= kPageCycles && !KeyStopsPage());

  if (cycle > kPageCycles) {
    SpeakerOff();
    ShowResolvedScreen(screen);
    door::DoorSetColor(15, 0);
    door::DoorWriteLine("");
    menu::ShowText(text.pressKeyPrompt);
    door::DoorGetKey();
    door::DoorWriteLine("");
    door::DoorClearScreen();
  }
  SpeakerOff();
  host::WatchPageOver();
}

}  // namespace handoff
