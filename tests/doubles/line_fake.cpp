// SPDX-License-Identifier: BSD-2-Clause
// The fake line of the tests.
#include <cstdio>

#include "doubles/fakes.h"

namespace host {

// Never blocks: an empty queue gives 0, and bytes beyond `max` stay queued for the next call.
size_t FakeLine::Read(uint8_t* buf, size_t max) {
  size_t n = 0;
  while (n < max && !incoming.empty()) {
    buf[n++] = incoming.front();
    incoming.pop_front();
  }
  return n;
}

size_t FakeLine::Write(const uint8_t* data, size_t n) {
  if (!txReady) return 0;  // a busy transmitter takes nothing
  sent.append(reinterpret_cast<const char*>(data), n);
  return n;
}

void FakeLine::SetDtr(bool on) {
  // Counts only high-to-low edges: a first SetDtr(false) adds nothing, yet can still drop the
  // carrier.
  if (dtr && !on) ++dtrDrops;
  if (!on && dropCarrierOnDtrLow) dcd = false;
  dtr = on;
}

std::string FakeLine::Escaped(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    // Unsigned, so 0xE9 compares as 233 and prints as \xE9 even where char is signed.
    uint8_t c = uint8_t(ch);
    if (c == 27) {
      out += "\\e";
    } else if (c == '\\') {
      // Doubled, so a literal backslash cannot pass for an escape.
      out += "\\\\";
    } else if (c < 32 || c >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace host
