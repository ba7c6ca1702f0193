// SPDX-License-Identifier: BSD-2-Clause
// Terminal bytes of any kind through the key decoder: every key comes out
// whole, nothing is held for ever once the delay has passed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  host::KeyDecoder d;
  d.SetUtf8(data[0] & 1);
  for (size_t i = 1; i < size; ++i) {
    d.Feed(data[i]);
    if (data[i] == 0x7E && (i & 3) == 0) d.Timeout();
  }
  d.Timeout();
  if (d.Pending()) std::abort();
  while (d.HasKey())
    if (d.Take() == 0 && d.Empty()) std::abort();  // an extended key without its scan code
  return 0;
}
