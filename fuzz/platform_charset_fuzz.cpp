// SPDX-License-Identifier: BSD-2-Clause
// UTF-8 from the caller split at every point gives the same CP437 bytes,
// never more bytes than came in; what the door sends decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Utf8Decoder whole;
  std::string once;
  whole.Decode(data, size, once);
  if (once.size() > size) std::abort();
  host::Utf8Decoder split;
  std::string pieces;
  for (size_t i = 0; i < size; ++i) split.Decode(data + i, 1, pieces);
  if (pieces != once) std::abort();
  const std::string wire = host::EncodeCp437AsUtf8(data, size);
  host::Utf8Decoder back;
  std::string round;
  back.Decode(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), round);
  if (round != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
  return 0;
}
