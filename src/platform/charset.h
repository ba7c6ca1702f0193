// SPDX-License-Identifier: BSD-2-Clause
// The caller's character set: the door's texts are CP437 bytes; a caller
// whose terminal speaks UTF-8 gets bytes 80h-FFh as their Unicode
// characters, and what it types comes back as CP437 bytes. Control bytes
// below 20h (and DEL) stay controls both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/line.h"

namespace host {

// The CP437 byte (80h-FFh) of a Unicode character, from the glyph table of
// the local screen; 0 when CP437 has no such character above 7Fh.
uint8_t Cp437ForCodepoint(uint32_t codepoint);

// UTF-8 decoding of what a caller types, with state carried from one read
// to the next, so a character split across reads still arrives whole.
class Utf8Decoder {
 public:
  // Appends the CP437 bytes of `n` received bytes to `out`: ASCII as it is,
  // a character CP437 has as its byte; other characters and broken
  // sequences are dropped (never more bytes than came in).
  void Decode(const uint8_t* in, size_t n, std::string& out);

 private:
  uint32_t codepoint_ = 0;
  uint32_t minimum_ = 0;  // smallest code point the sequence may give (no overlong forms)
  int left_ = 0;          // continuation bytes still to come
};

// The UTF-8 bytes to send for `n` CP437 bytes; the Append form adds them to
// `out`, so a caller may keep one buffer for every write.
std::string EncodeCp437AsUtf8(const uint8_t* data, size_t n);
void AppendCp437AsUtf8(const uint8_t* data, size_t n, std::string& out);
// The room EncodeCp437AsUtf8Into needs for `n` bytes: three a byte, and one
// more for its four-byte stores.
constexpr size_t MaxUtf8Size(size_t n) { return 3 * n + 1; }
// Writes the UTF-8 bytes of `n` CP437 bytes at `out`, which has
// MaxUtf8Size(n) bytes of room; gives how many it wrote.
size_t EncodeCp437AsUtf8Into(const uint8_t* data, size_t n, char* out);

// Wraps a line so that it converts between CP437 and UTF-8 as `charset`
// says; a line opened with LineCharset::kAuto passes bytes unchanged until
// SetCharset settles it.
std::unique_ptr<LineDevice> MakeCharsetLine(std::unique_ptr<LineDevice> inner, LineCharset charset);

}  // namespace host
