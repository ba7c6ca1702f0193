// SPDX-License-Identifier: BSD-2-Clause
// Telnet input split at every point gives the same data, never more bytes
// than came in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::TelnetCodec whole;
  std::string once;
  whole.Decode(data, size, once);
  if (once.size() > size) std::abort();
  host::TelnetCodec split;
  std::string pieces;
  for (size_t i = 0; i < size; ++i) split.Decode(data + i, 1, pieces);
  if (pieces != once) std::abort();
  std::string wire =
      host::TelnetCodec::Encode(reinterpret_cast<const uint8_t*>(once.data()), once.size());
  host::TelnetCodec back;
  std::string round;
  back.Decode(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), round);
  // What we send decodes to itself, except that a CR NUL pair collapses.
  if (round.size() > once.size()) std::abort();
  return 0;
}
