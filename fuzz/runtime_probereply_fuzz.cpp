// SPDX-License-Identifier: BSD-2-Clause
// The caller terminal's cursor position reports, any bytes at all: no
// number or length may run past its bound, and a report that completes
// always gives positions within it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/probereply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  door::CursorReportParser parser;
  for (size_t i = 0; i < size; ++i) {
    if (parser.Feed(data[i]) != door::CursorReportParser::Step::kDone) continue;
    if (parser.Row() < 0 || parser.Row() > door::CursorReportParser::kMaxValue ||
        parser.Column() < 0 || parser.Column() > door::CursorReportParser::kMaxValue)
      std::abort();
  }
  return 0;
}
