// SPDX-License-Identifier: BSD-2-Clause
// Macro expansion and the colour-code pass, with caller fields taken from
// the input so values that hold macros are covered.
#include <string>

#include "fuzz/fuzz_support.h"
#include "menu/screens.h"
#include "menu/state.h"
#include "runtime/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  fuzz::Reset(true);
  std::string in(reinterpret_cast<const char*>(data), size);
  // Up to three NUL-separated parts: the line, the caller's name, the city.
  std::string parts[3];
  size_t p = 0;
  for (char c : in) {
    if (c == '\0' && p < 2) { ++p; continue; }
    parts[p] += c;
  }
  auto& s = door::Session();
  s.callerName = door::Cut(parts[1], 255);
  s.callerCity = door::Cut(parts[2], 255);
  s.callerFirstName = s.callerName.substr(0, s.callerName.find(' '));
  menu::State().currentMenu = "MAIN";
  std::string line = door::Cut(parts[0], 255);
  std::string expanded = menu::ExpandMacros(line);
  if (expanded.size() > 255) __builtin_trap();
  if (menu::ExpandMacrosShort(line).size() > 255) __builtin_trap();
  fuzz::Guarded([&] { menu::ShowText(line); });
  fuzz::Guarded([&] { menu::ShowTextInline(line); });
  return 0;
}
