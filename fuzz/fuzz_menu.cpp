// SPDX-License-Identifier: BSD-2-Clause
// The menu loader and the key lookup over what it loaded.
#include "fuzz/fuzz_support.h"
#include "menu/menufile.h"
#include "menu/screens.h"
#include "menu/state.h"
#include "runtime/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::Init();
  fuzz::Reset(false);
  door::Session().securityLevel = int16_t(data[0] | (data[1] << 8));
  fuzz::WriteFile("Fuzz.mnu", data + 2, size - 2);
  fuzz::Guarded([] { menu::LoadMenu("Fuzz.mnu"); });
  const auto& st = menu::State();
  if (st.commandCount < 0 || st.commandCount > menu::kMaxCommands) __builtin_trap();
  for (int i = 1; i <= st.commandCount; ++i) {
    if (st.commands[size_t(i)].commandKey.size() > 1) __builtin_trap();
    if (st.commands[size_t(i)].commandArgument.size() > 80) __builtin_trap();
  }
  fuzz::Guarded([] { (void)menu::ExpandMacros("@LISTCOMMANDS@ @MENU@"); });
  return 0;
}
