// SPDX-License-Identifier: BSD-2-Clause
// CP437 and UTF-8 on the caller's line. The glyph table is the local
// screen's (Cp437ToUtf8), so both screens show the same characters.
#include "platform/charset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/codec_line.h"
#include "platform/screen.h"

namespace host {
namespace {

uint32_t DecodeGlyph(const char* glyph) {
  const auto* g = reinterpret_cast<const uint8_t*>(glyph);
  if (g[0] < 0x80) return g[0];
  if (g[0] < 0xE0) return (uint32_t(g[0] & 0x1F) << 6) | (g[1] & 0x3F);
  return (uint32_t(g[0] & 0x0F) << 12) | (uint32_t(g[1] & 0x3F) << 6) | (g[2] & 0x3F);
}

// Code point -> byte for 80h-FFh, sorted by code point.
const std::array<std::pair<uint32_t, uint8_t>, 128>& ReverseTable() {
  static const auto table = [] {
    std::array<std::pair<uint32_t, uint8_t>, 128> t{};
    for (int b = 0x80; b < 0x100; ++b)
      t[size_t(b - 0x80)] = {DecodeGlyph(Cp437ToUtf8(uint8_t(b))), uint8_t(b)};
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

class CharsetLine : public CodecLine {
 public:
  CharsetLine(std::unique_ptr<LineDevice> inner, LineCharset charset)
      : CodecLine(std::move(inner)), charset_(charset) {}

  size_t Read(uint8_t* buf, size_t max) override {
    if (charset_ != LineCharset::kUtf8) return Inner().Read(buf, max);
    return ReadDecoded(buf, max, [this](const uint8_t* in, size_t n, std::string& out) {
      decoder_.Decode(in, n, out);
    });
  }

  size_t Write(const uint8_t* data, size_t n) override {
    if (!FlushPending()) return 0;
    if (charset_ != LineCharset::kUtf8) return Inner().Write(data, n);
    wire_.clear();
    AppendCp437AsUtf8(data, n, wire_);
    return WriteEncoded(n, wire_);
  }

  LineCharset Charset() const override { return charset_; }
  void SetCharset(LineCharset charset) override { charset_ = charset; }

 private:
  LineCharset charset_;
  Utf8Decoder decoder_;
  std::string wire_;  // kept across writes, so a screen costs no allocation per write
};

// The UTF-8 form of bytes 80h-FFh, its length first: one load per byte
// instead of a pointer chase and a strlen.
struct Utf8Glyph {
  uint8_t length;
  char bytes[3];
};

const std::array<Utf8Glyph, 128>& EncoderTable() {
  static const auto table = [] {
    std::array<Utf8Glyph, 128> t{};
    for (int b = 0x80; b < 0x100; ++b) {
      const char* glyph = Cp437ToUtf8(uint8_t(b));
      Utf8Glyph& g = t[size_t(b - 0x80)];
      g.length = uint8_t(std::strlen(glyph));
      std::memcpy(g.bytes, glyph, g.length);
    }
    return t;
  }();
  return table;
}

// How many bytes from `data` are ASCII, eight at a time.
size_t AsciiRun(const uint8_t* data, size_t n) {
  size_t i = 0;
  for (uint64_t word; i + 8 <= n; i += 8) {
    std::memcpy(&word, data + i, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (i < n && data[i] < 0x80) ++i;
  return i;
}

}  // namespace

uint8_t Cp437ForCodepoint(uint32_t codepoint) {
  const auto& table = ReverseTable();
  const auto it =
      std::lower_bound(table.begin(), table.end(), std::make_pair(codepoint, uint8_t(0)));
  return it != table.end() && it->first == codepoint ? it->second : 0;
}

void Utf8Decoder::Decode(const uint8_t* in, size_t n, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    if (left_ > 0 && (b & 0xC0) == 0x80) {
      codepoint_ = (codepoint_ << 6) | (b & 0x3F);
      if (--left_ == 0 && codepoint_ >= minimum_) {
        const uint8_t c = Cp437ForCodepoint(codepoint_);
        if (c != 0) out.push_back(char(c));
      }
      continue;
    }
    left_ = 0;  // a sequence cut short is dropped; this byte starts afresh
    if (b < 0x80) {
      out.push_back(char(b));
    } else if (b >= 0xC2 && b <= 0xDF) {
      codepoint_ = b & 0x1F;
      minimum_ = 0x80;
      left_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      codepoint_ = b & 0x0F;
      minimum_ = 0x800;
      left_ = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      codepoint_ = b & 0x07;
      minimum_ = 0x10000;
      left_ = 3;
    }
    // Anything else (a stray continuation byte, C0, C1, F5h-FFh) is no
    // character and is dropped.
  }
}

void AppendCp437AsUtf8(const uint8_t* data, size_t n, std::string& out) {
  const auto& table = EncoderTable();
  // Never more than three bytes for one: the appends below never reallocate.
  out.reserve(out.size() + 3 * n);
  for (size_t i = 0; i < n;) {
    const size_t run = AsciiRun(data + i, n - i);
    out.append(reinterpret_cast<const char*>(data + i), run);
    for (i += run; i < n && data[i] >= 0x80; ++i) {
      const Utf8Glyph& g = table[data[i] - 0x80u];
      out.append(g.bytes, g.length);
    }
  }
}

std::string EncodeCp437AsUtf8(const uint8_t* data, size_t n) {
  std::string out;
  AppendCp437AsUtf8(data, n, out);
  return out;
}

std::unique_ptr<LineDevice> MakeCharsetLine(std::unique_ptr<LineDevice> inner,
                                            LineCharset charset) {
  return std::make_unique<CharsetLine>(std::move(inner), charset);
}

}  // namespace host
