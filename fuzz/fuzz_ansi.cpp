// SPDX-License-Identifier: BSD-2-Clause
// The local ANSI interpreter: any bytes, split at arbitrary points.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/host.h"
#include "runtime/console.h"
#include "runtime/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  fuzz::Reset(false);
  auto& scr = host::TheHost().screen;
  scr.SetWindow(1, 1, 80, 23);
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  while (pos < in.size()) {
    size_t n = 1 + (uint8_t(in[pos]) % 32);
    door::LocalWrite(in.substr(pos, n));
    pos += n;
    if (scr.cursorX < 1 || scr.cursorX > 80 || scr.cursorY < 1 || scr.cursorY > 25) __builtin_trap();
    if (door::Session().escapeBuffer.size() > 255) __builtin_trap();
  }
  return 0;
}
