// SPDX-License-Identifier: BSD-2-Clause
// The language loader and the prompt file, shown in a remote ANSI session.
#include "fuzz/fuzz_support.h"
#include "menu/language.h"
#include "runtime/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  fuzz::Reset(true);
  fuzz::WriteFile("Velang.def", data, size);
  fuzz::WriteFile("prompt.def", data, size);
  menu::Language() = menu::LanguageTexts{};
  fuzz::Guarded([] { menu::LoadLanguage("01"); });
  fuzz::Guarded([] { menu::ShowPrompt("01"); });
  return 0;
}
