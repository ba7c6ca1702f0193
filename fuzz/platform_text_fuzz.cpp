// SPDX-License-Identifier: BSD-2-Clause
// DOS text of any kind through the reader and the local screen: lines stay
// within their bound, reading ends, the screen never leaves its memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/dosfile.h"
#include "platform/screen.h"
#include "platform/textreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  dos::TextReader r;
  r.OpenBytes(bytes);
  std::string line;
  size_t lines = 0;
  while (!r.Eof()) {
    if ((lines & 1) == 0) {
      int32_t v;
      r.ReadNumber(v);
    } else if (!r.ReadLine(line) || line.size() > dos::TextReader::kMaxLine) {
      std::abort();
    }
    if (++lines > size + 1) std::abort();  // every step consumes something
  }
  host::LocalScreen s;
  if (size > 4) s.SetWindow(data[0] % 90, data[1] % 30, data[2] % 90, data[3] % 30);
  for (uint8_t c : bytes) s.Write(c);
  if (s.cursorX < 1 || s.cursorX > 80 || s.cursorY < 1 || s.cursorY > 25) std::abort();
  return 0;
}
