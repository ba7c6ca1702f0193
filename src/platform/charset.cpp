// SPDX-License-Identifier: BSD-2-Clause
// CP437 and UTF-8 on the caller's line. The glyph table is the local
// screen's (Cp437ToUtf8), so both screens show the same characters.
#include "platform/charset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

const std::array<uint32_t, 256>& EncoderTable();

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
    const auto& table = EncoderTable();
    return WriteEncoded(
        data, n,
        [](const uint8_t* in, size_t m, std::string& wire) {
          if (wire.size() < MaxUtf8Size(m)) wire.resize(MaxUtf8Size(m));
          return EncodeCp437AsUtf8Into(in, m, wire.data());
        },
        [&table](uint8_t b) { return size_t(table[b] >> 24); });
  }

  LineCharset Charset() const override { return charset_; }
  void SetCharset(LineCharset charset) override { charset_ = charset; }

 private:
  LineCharset charset_;
  Utf8Decoder decoder_;
};

// The UTF-8 form of every byte in one word, its bytes first and its
// length in the top byte: one load and one four-byte store per byte, the
// length's byte overwritten by the next character (or left past the end).
const std::array<uint32_t, 256>& EncoderTable() {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (int b = 0; b < 0x100; ++b) {
      const char* glyph = b < 0x80 ? nullptr : Cp437ToUtf8(uint8_t(b));
      const size_t length = glyph == nullptr ? 1 : std::strlen(glyph);
      uint32_t word = glyph == nullptr ? uint32_t(b) : 0;
      for (size_t i = 0; glyph != nullptr && i < length; ++i)
        word |= uint32_t(uint8_t(glyph[i])) << (8 * i);
      t[size_t(b)] = word | uint32_t(length) << 24;
    }
    return t;
  }();
  return table;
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

size_t EncodeCp437AsUtf8Into(const uint8_t* data, size_t n, char* out) {
  const auto& table = EncoderTable();
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  char* o = out;
  auto one = [&table, &o](uint8_t b) {
    const uint32_t word = table[b];
    std::memcpy(o, &word, 4);
    o += word >> 24;
  };
  // Eight bytes of ASCII go as they are, the others through the table.
  auto eight = [&](uint64_t word, const uint8_t* bytes) {
    if ((word & kHighs) == 0) {
      std::memcpy(o, &word, 8);
      o += 8;
      return;
    }
    for (size_t k = 0; k < 8; ++k) one(bytes[k]);
  };
  size_t i = 0;
  // Blocks of 32: a plain screen and most of an ANSI one are long runs of
  // ASCII.
  for (; i + 32 <= n; i += 32) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), b);
      o += 32;
      continue;
    }
#endif
    uint64_t w[4];
    std::memcpy(w, data + i, 32);
    for (size_t k = 0; k < 4; ++k) eight(w[k], data + i + 8 * k);
  }
  for (uint64_t w; i + 8 <= n; i += 8) {
    std::memcpy(&w, data + i, 8);
    eight(w, data + i);
  }
  for (; i < n; ++i) one(data[i]);
  return size_t(o - out);
}

void AppendCp437AsUtf8(const uint8_t* data, size_t n, std::string& out) {
  const size_t before = out.size();
  out.resize(before + MaxUtf8Size(n));
  out.resize(before + EncodeCp437AsUtf8Into(data, n, out.data() + before));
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
