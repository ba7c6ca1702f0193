// SPDX-License-Identifier: BSD-2-Clause
// The sysop log's line builder over any program, node, type and reason: one
// line, ending in its only line end, with nothing in it that a terminal
// would act on (no C0 or C1 control, no DEL, no bidirectional control, no
// byte outside well-formed UTF-8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/sysoplog.h"

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0.
size_t Utf8At(const std::string& s, size_t at) {
  const auto b = [&s](size_t i) { return i < s.size() ? uint8_t(s[i]) : uint8_t(0); };
  const auto cont = [&b](size_t i) { return (b(i) & 0xC0) == 0x80; };
  const uint8_t c = b(at);
  if (c >= 0xC2 && c <= 0xDF) return cont(at + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(at + 1) || !cont(at + 2) || (c == 0xE0 && b(at + 1) < 0xA0) ||
        (c == 0xED && b(at + 1) > 0x9F))
      return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(at + 1) || !cont(at + 2) || !cont(at + 3) || (c == 0xF0 && b(at + 1) < 0x90) ||
        (c == 0xF4 && b(at + 1) > 0x8F))
      return 0;
    return 4;
  }
  return 0;
}

uint32_t CodePoint(const std::string& s, size_t at, size_t n) {
  uint32_t cp = uint8_t(s[at]) & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (uint8_t(s[at + i]) & 0x3F);
  return cp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Four fields, split at the first three NULs that come (a NUL later on is
  // part of the reason).
  std::string fields[4];
  size_t f = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && f < 3) {
      ++f;
    } else {
      fields[f] += char(data[i]);
    }
  }
  const std::string line =
      host::SysopLogLine("2026-01-02 03:04:05", fields[0], fields[1], fields[2], fields[3]);
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
  for (size_t i = 0; i + 1 < line.size();) {
    const uint8_t c = uint8_t(line[i]);
    if (c < 0x20 || c == 0x7F) std::abort();
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t n = Utf8At(line, i);
    if (n == 0) std::abort();
    const uint32_t cp = CodePoint(line, i, n);
    if ((cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069))
      std::abort();
    i += n;
  }
  return 0;
}
