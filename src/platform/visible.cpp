// SPDX-License-Identifier: BSD-2-Clause
// Control bytes spelt out for the sysop's terminal.
#include "platform/visible.h"

#include <cstdint>

namespace host {
namespace {

void Hex(std::string& out, uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '<';
  out += kDigits[b >> 4];
  out += kDigits[b & 15];
  out += '>';
}

// Length of the well-formed UTF-8 sequence at `at` that encodes a printable
// character (not a C1 control), or 0.
size_t PrintableUtf8At(const std::string& s, size_t at) {
  const auto byte = [&s](size_t i) { return i < s.size() ? uint8_t(s[i]) : uint8_t(0); };
  const auto cont = [&byte](size_t i) { return (byte(i) & 0xC0) == 0x80; };
  const uint8_t b = byte(at);
  if (b >= 0xC2 && b <= 0xDF) {
    // U+0080 to U+009F are the C1 controls (0xC2 0x9B is a CSI to some terminals).
    if (!cont(at + 1) || (b == 0xC2 && byte(at + 1) < 0xA0)) return 0;
    return 2;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    const uint8_t lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    if (byte(at + 1) < lo || byte(at + 1) > hi || !cont(at + 2)) return 0;
    // The bidirectional embeddings, overrides and isolates (U+202A to
    // U+202E, U+2066 to U+2069) would reorder the rest of the line as shown.
    if (b == 0xE2 && ((byte(at + 1) == 0x80 && byte(at + 2) >= 0xAA && byte(at + 2) <= 0xAE) ||
                      (byte(at + 1) == 0x81 && byte(at + 2) >= 0xA6 && byte(at + 2) <= 0xA9)))
      return 0;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const uint8_t lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    if (byte(at + 1) < lo || byte(at + 1) > hi || !cont(at + 2) || !cont(at + 3)) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::string VisibleText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = uint8_t(text[i]);
    if (b < 0x20 || b == 0x7F) {
      out += '^';
      out += char(b ^ 0x40);
      ++i;
    } else if (b < 0x80) {
      out += char(b);
      ++i;
    } else if (size_t n = PrintableUtf8At(text, i); n != 0) {
      out.append(text, i, n);
      i += n;
    } else {
      Hex(out, b);
      ++i;
    }
  }
  return out;
}

}  // namespace host
