// The terminal key decoder: every byte stream gives keys, never a hang.
#include "platform/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::KeyDecoder d;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFE) {  // stands for "the ESC delay ran out here"
      d.Timeout();
    } else {
      d.Feed(data[i]);
    }
    while (d.HasKey()) (void)d.Take();
  }
  d.Timeout();
  while (d.HasKey()) (void)d.Take();
  if (d.Pending()) __builtin_trap();
  return 0;
}
