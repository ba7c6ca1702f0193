// The DOS text reader: lines, numbers, Ctrl-Z, Eof.
#include <string>

#include "platform/dosfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the mix of line and number reads.
  uint8_t pattern = data[0];
  dos::TextReader reader;
  reader.OpenBytes(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  std::string line;
  int32_t n = 0;
  for (int i = 0; i < 10000 && !reader.Eof(); ++i) {
    if (pattern & (1u << (i % 8))) {
      reader.ReadNumber(n);
    } else {
      reader.ReadLine(line);
      if (line.size() > dos::TextReader::kMaxLine) __builtin_trap();
    }
  }
  return 0;
}
