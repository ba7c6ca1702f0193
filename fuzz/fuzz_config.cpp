// SPDX-License-Identifier: BSD-2-Clause
// The configuration reader of the door's start-up (lines 1 to 5) and the
// menu door's later reads of it (titles, permissions).
#include "fuzz/fuzz_support.h"
#include "handoff/resume.h"
#include "menu/titles.h"
#include "runtime/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  fuzz::Reset(false);
  fuzz::WriteFile("Velmora.cfg", data, size);
  char arg0[] = "velmora";
  char arg1[] = "Velmora.cfg";
  char arg2[] = "/L";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  fuzz::Guarded([&] { door::ReadDoorConfiguration(3, argv); });
  fuzz::Guarded([] { menu::LoadMenuTitles(); });
  fuzz::Guarded([] { (void)handoff::IsAnsiAllowed(); });
  fuzz::Guarded([] { (void)handoff::IsRipAllowed(); });
  fuzz::Guarded([] { (void)menu::MenuTitleFor("MAIN"); });
  return 0;
}
