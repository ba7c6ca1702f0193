// SPDX-License-Identifier: BSD-2-Clause
// Many lines to both sides at once, with the bytes and the local screen of
// DoorWrite, DoorSetColor and DoorWriteLine called one after another.
#include "runtime/linewriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The wide scans, for processors that have them, chosen at run time: a
// distribution's build targets the baseline.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#define VELMORA_AVX2_SCAN 1
#include <immintrin.h>
#endif

#include "platform/host.h"
#include "runtime/console.h"
#include "runtime/input.h"
#include "runtime/port.h"
#include "runtime/session.h"

namespace door {
namespace {

constexpr uint8_t kEsc = 27;
// The local interpreter runs a whole sequence at once only up to this
// length (its buffer's); longer ones take the slow path.
constexpr size_t kEscapeCapacity = 255;
// Gathered bytes are handed over at this size: a large screen costs a few
// system calls, and memory stays small whatever the screen's size.
constexpr size_t kFlushAt = 64 * 1024;

host::LocalScreen& Screen() { return host::TheHost().screen; }

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

#if defined(__SSE2__)
constexpr LineScan kBaselineScan = LineScan::kSse2;
#else
constexpr LineScan kBaselineScan = LineScan::kScalar;
#endif

bool ScanAvailable(LineScan scan) {
  switch (scan) {
    case LineScan::kScalar:
      return true;
    case LineScan::kSse2:
      return kBaselineScan == LineScan::kSse2;
    case LineScan::kAvx2:
#if defined(VELMORA_AVX2_SCAN)
      // Asked while the program's static objects are made: the processor
      // may not have been looked at yet.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
  }
  return false;
}

LineScan g_scan = ScanAvailable(LineScan::kAvx2) ? LineScan::kAvx2 : kBaselineScan;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// A high bit in each byte of `w` that is no glyph (below 20h, DEL) or is
// the byte repeated in `stop`; only the lowest one is sure, which is the one
// the scan wants (a borrow marks bytes above a marked one only).
uint64_t SpecialBytes(uint64_t w, uint64_t stop) {
  const uint64_t below = (w - kOnes * 0x20) & ~w;
  const uint64_t del = w ^ (kOnes * 0x7F);
  const uint64_t at = w ^ stop;
  return (below | ((del - kOnes) & ~del) | ((at - kOnes) & ~at)) & kHighs;
}

// Length of the run of glyphs at the start of `p` that holds no `stop`
// byte (0 for none: NUL is no glyph anyway), eight bytes at a time, or 16
// with SSE2.
template <LineScan kScan = kBaselineScan>
[[gnu::always_inline]] inline size_t GlyphRun(const uint8_t* p, size_t n, uint8_t stop = 0) {
  size_t i = 0;
#if defined(__SSE2__)
  if constexpr (kScan != LineScan::kScalar) {
    // Sixteen at a time: a byte from 20h on (unsigned), not DEL, not `stop`.
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F),
                  stops = _mm_set1_epi8(char(stop));
    for (; i + 16 <= n; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i glyph = _mm_cmpeq_epi8(_mm_max_epu8(x, space), x);
      const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(x, del), _mm_cmpeq_epi8(x, stops));
      const unsigned special =
          (~unsigned(_mm_movemask_epi8(glyph)) & 0xFFFFu) | unsigned(_mm_movemask_epi8(other));
      if (special != 0) return i + size_t(std::countr_zero(special));
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t stops = kOnes * stop;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (const uint64_t special = SpecialBytes(w, stops); special != 0)
        return i + size_t(std::countr_zero(special) / 8);
    }
  }
  while (i < n && p[i] >= 0x20 && p[i] != 0x7F && (stop == 0 || p[i] != stop)) ++i;
  return i;
}

// A colour sequence's parameters as one map of the attribute,
// a' = (a & keep) | set: each parameter is such a map, and so is any chain
// of them, so a sequence costs a table look-up per parameter and no branch
// on its value.
struct SgrMap {
  uint8_t keep, set;
};

constexpr SgrMap kSameAttribute{0xFF, 0};

// `first`, then `then`.
SgrMap Chain(SgrMap first, SgrMap then) {
  return {uint8_t(first.keep & then.keep), uint8_t((first.set & then.keep) | then.set)};
}

const std::array<SgrMap, 48> kSgrMaps = [] {
  std::array<SgrMap, 48> maps{};
  for (uint16_t n = 0; n < maps.size(); ++n) {
    const uint8_t none = SgrAttribute(0x00, n), all = SgrAttribute(0xFF, n);
    maps[n] = {uint8_t(all & ~none), none};
  }
  return maps;
}();

// The bytes that may follow ESC "[" digit in a colour sequence (a table:
// a wide compare costs more than it saves on parameters this short).
const std::array<bool, 256> kParameterBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = '0'; c <= '9'; ++c) bytes[size_t(c)] = true;
  bytes[';'] = true;
  return bytes;
}();

// The index after the colour sequence at p[i] (ESC "[" digit ... "m"),
// or 0 when the bytes up to `n` hold no whole one that the interpreter
// would run at once.
inline size_t ColorSequenceEnd(const uint8_t* p, size_t n, size_t i) {
  if (p[i] != kEsc || i + 2 >= n || p[i + 1] != '[' || !IsDigit(p[i + 2])) return 0;
  size_t k = i + 3;
  while (k < n && kParameterBytes[p[k]]) ++k;
  if (k >= n || p[k] != 'm' || k - i > kEscapeCapacity) return 0;
  return k + 1;
}

// What the whole colour sequence at p[i] (ColorSequenceEnd found it) does
// to the attribute: its parameters applied as they are read, as the
// interpreter's "m" does.
SgrMap ColorSequenceMap(const uint8_t* p, size_t i) {
  SgrMap map = kSameAttribute;
  for (size_t k = i + 2;; ++k) {
    uint16_t value = 0;
    for (; IsDigit(p[k]); ++k) value = uint16_t(value * 10 + (p[k] - '0'));
    map = Chain(map, value < kSgrMaps.size() ? kSgrMaps[value] : kSameAttribute);
    if (p[k] == 'm') return map;
  }
}

// When `text` holds only glyphs and whole colour sequences: true, with the
// number of glyphs and the attribute after it.
bool PlainGlyphsAndColors(std::string_view text, size_t& glyphs, uint8_t& attribute) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  glyphs = 0;
  size_t i = 0;
  uint8_t a = attribute;
  while (i < n) {
    const size_t run = GlyphRun(p + i, n - i);
    glyphs += run;
    i += run;
    if (i == n) break;
    const size_t end = ColorSequenceEnd(p, n, i);
    if (end == 0) return false;
    const SgrMap map = ColorSequenceMap(p, i);
    a = uint8_t((a & map.keep) | map.set);
    i = end;
  }
  attribute = a;
  return true;
}

#if defined(__SSE2__)
// A line of up to 255 bytes read as bit masks, one bit a byte, 256 bits in
// four words: a line made of glyphs and whole colour sequences is told
// from any other without a branch per sequence or per glyph run (the
// boundaries between runs of 5 to 50 bytes are what a byte-at-a-time scan
// keeps guessing wrong).
struct LineBits {
  uint64_t w[4];
};

LineBits ShiftUp(const LineBits& a, int by) {
  LineBits r;
  for (int i = 3; i >= 0; --i)
    r.w[i] = (a.w[i] << by) | (i > 0 ? a.w[i - 1] >> (64 - by) : 0);
  return r;
}

// The shape of a plain line found by ClassifyLine.
struct LineShape {
  size_t length;   // bytes before the line end
  size_t glyphs;
  LineBits starts;  // where its colour sequences start
};

enum class LineKind { kPlain, kOther, kTooLong };

// The masks of a line's first 256 bytes, up to the chunk with its line end.
struct LineMasks {
  LineBits special{}, esc{}, bracket{}, digit{}, semicolon{}, final{};
};

// A word's set bits: the processor's instruction where the scan may use it,
// else a few operations in place of a call into the compiler's library
// (the baseline has no such instruction).
template <bool kPopcnt>
[[gnu::always_inline]] inline size_t CountBits(uint64_t w) {
  if constexpr (kPopcnt) {
    return size_t(std::popcount(w));
  } else {
    w -= (w >> 1) & 0x5555555555555555ull;
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return size_t((w * kOnes) >> 56);
  }
}

// The masks, 16 bytes at a time; the line's length, or 256 for no line end.
[[gnu::always_inline]] inline size_t GatherMasks16(const uint8_t* p, uint8_t stop, LineMasks& k) {
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), escape = _mm_set1_epi8(27),
                open = _mm_set1_epi8('['), semi = _mm_set1_epi8(';'), m = _mm_set1_epi8('m'),
                zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), space = _mm_set1_epi8(0x20),
                del = _mm_set1_epi8(0x7F), stops = _mm_set1_epi8(char(stop));
  auto bits = [](__m128i v) { return uint64_t(uint32_t(_mm_movemask_epi8(v))); };
  for (int chunk = 0; chunk < 16; ++chunk) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
    const int word = chunk / 4, shift = 16 * (chunk % 4);
    const uint64_t end = bits(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)));
    const __m128i glyph = _mm_cmpeq_epi8(_mm_max_epu8(x, space), x);
    const __m128i d = _mm_sub_epi8(x, zero);
    k.special.w[word] |= ((~bits(glyph) & 0xFFFF) |
                          bits(_mm_or_si128(_mm_cmpeq_epi8(x, del), _mm_cmpeq_epi8(x, stops))))
                         << shift;
    k.esc.w[word] |= bits(_mm_cmpeq_epi8(x, escape)) << shift;
    k.bracket.w[word] |= bits(_mm_cmpeq_epi8(x, open)) << shift;
    k.digit.w[word] |= bits(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d)) << shift;
    k.semicolon.w[word] |= bits(_mm_cmpeq_epi8(x, semi)) << shift;
    k.final.w[word] |= bits(_mm_cmpeq_epi8(x, m)) << shift;
    if (end != 0) return size_t(16 * chunk + std::countr_zero(end));
  }
  return 256;
}

#if defined(VELMORA_AVX2_SCAN)
[[gnu::always_inline, gnu::target("avx2")]] inline uint64_t Bits32(__m256i v) {
  return uint64_t(uint32_t(_mm256_movemask_epi8(v)));
}

// The same, 32 bytes at a time.
[[gnu::always_inline, gnu::target("avx2")]] inline size_t GatherMasks32(const uint8_t* p,
                                                                        uint8_t stop,
                                                                        LineMasks& k) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'),
                escape = _mm256_set1_epi8(27), open = _mm256_set1_epi8('['),
                semi = _mm256_set1_epi8(';'), m = _mm256_set1_epi8('m'),
                zero = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9),
                space = _mm256_set1_epi8(0x20), del = _mm256_set1_epi8(0x7F),
                stops = _mm256_set1_epi8(char(stop));
  const auto bits = Bits32;
  for (int chunk = 0; chunk < 8; ++chunk) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * chunk));
    const int word = chunk / 2, shift = 32 * (chunk % 2);
    const uint64_t end = bits(_mm256_or_si256(_mm256_cmpeq_epi8(x, cr), _mm256_cmpeq_epi8(x, lf)));
    const __m256i glyph = _mm256_cmpeq_epi8(_mm256_max_epu8(x, space), x);
    const __m256i d = _mm256_sub_epi8(x, zero);
    k.special.w[word] |=
        ((~bits(glyph) & 0xFFFFFFFFu) |
         bits(_mm256_or_si256(_mm256_cmpeq_epi8(x, del), _mm256_cmpeq_epi8(x, stops))))
        << shift;
    k.esc.w[word] |= bits(_mm256_cmpeq_epi8(x, escape)) << shift;
    k.bracket.w[word] |= bits(_mm256_cmpeq_epi8(x, open)) << shift;
    k.digit.w[word] |= bits(_mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d)) << shift;
    k.semicolon.w[word] |= bits(_mm256_cmpeq_epi8(x, semi)) << shift;
    k.final.w[word] |= bits(_mm256_cmpeq_epi8(x, m)) << shift;
    if (end != 0) return size_t(32 * chunk + std::countr_zero(end));
  }
  return 256;
}
#endif

// Classifies the line whose masks `k` are, `length` bytes (256: no line
// end in its first 256 bytes): plain (only glyphs and whole colour
// sequences, no `stop`), other, or too long.
template <bool kPopcnt>
[[gnu::always_inline]] inline LineKind ClassifyMasks(LineMasks& k, size_t length,
                                                     LineShape& shape) {
  LineBits &special = k.special, &esc = k.esc, &bracket = k.bracket, &digit = k.digit,
           &semicolon = k.semicolon, &final = k.final;
  if (length == 256) return LineKind::kTooLong;
  // Only the line's own bytes count.
  for (size_t i = 0; i < 4; ++i) {
    const size_t from = 64 * i;
    const uint64_t keep = length >= from + 64 ? ~uint64_t(0)
                          : length <= from    ? 0
                                              : (uint64_t(1) << (length - from)) - 1;
    special.w[i] &= keep;
    esc.w[i] &= keep;
    bracket.w[i] &= keep;
    digit.w[i] &= keep;
    semicolon.w[i] &= keep;
    final.w[i] &= keep;
  }
  // Every byte that is no glyph starts a sequence: ESC, "[", a digit, then
  // digits and ";" up to an "m" (the run of parameters found by an add that
  // carries through it).
  const LineBits afterEsc = ShiftUp(esc, 1), params = ShiftUp(esc, 2);
  uint64_t carry = 0, borrow = 0, bad = 0;
  size_t sequenceBytes = 0;
  for (size_t i = 0; i < 4; ++i) {
    bad |= (special.w[i] & ~esc.w[i]) | (afterEsc.w[i] & ~bracket.w[i]) |
           (params.w[i] & ~digit.w[i]);
    const uint64_t run = digit.w[i] | semicolon.w[i];
    const uint64_t s = params.w[i] + run;
    const uint64_t t = s + carry;
    carry = uint64_t(s < params.w[i]) | uint64_t(t < s);
    const uint64_t ends = t & ~run;  // the byte after each run of parameters
    bad |= ends & ~final.w[i];
    // The bytes from each run's start to before its "m".
    const uint64_t d = ends - params.w[i];
    const uint64_t inside = d - borrow;
    borrow = uint64_t(ends < params.w[i]) | uint64_t(d < borrow);
    sequenceBytes += CountBits<kPopcnt>(esc.w[i] | afterEsc.w[i] | inside | ends);
  }
  if (bad != 0) return LineKind::kOther;
  shape.length = length;
  shape.glyphs = length - sequenceBytes;
  shape.starts = esc;
  return LineKind::kPlain;
}

// The line at `p`, which has at least 256 bytes readable, classified.
LineKind ClassifyLine16(const uint8_t* p, uint8_t stop, LineShape& shape) {
  LineMasks k;
  const size_t length = GatherMasks16(p, stop, k);
  return ClassifyMasks<false>(k, length, shape);
}

#if defined(VELMORA_AVX2_SCAN)
[[gnu::target("avx2,popcnt")]] LineKind ClassifyLine32(const uint8_t* p, uint8_t stop,
                                                       LineShape& shape) {
  LineMasks k;
  const size_t length = GatherMasks32(p, stop, k);
  return ClassifyMasks<true>(k, length, shape);
}
#endif

template <LineScan kScan>
LineKind ClassifyLine(const uint8_t* p, uint8_t stop, LineShape& shape) {
#if defined(VELMORA_AVX2_SCAN)
  if constexpr (kScan == LineScan::kAvx2) return ClassifyLine32(p, stop, shape);
#endif
  return ClassifyLine16(p, stop, shape);
}
#endif

// What a run's line end sends, per attribute: the colour of SetColor(7, 0),
// CR LF, the attribute's own colour; one copy per line.
struct LineEndPiece {
  uint8_t size = 0;
  char bytes[31] = {};
};

// Made at compile time, as the colour sequences are: shared read-only pages.
constexpr std::array<LineEndPiece, 256> kLineEndPieces = [] {
  std::array<LineEndPiece, 256> table{};
  for (int a = 0; a < 256; ++a) {
    LineEndPiece& e = table[size_t(a)];
    const auto put = [&e](const char* bytes, size_t size) {
      for (size_t i = 0; i < size; ++i) e.bytes[e.size++] = bytes[i];
    };
    put(kColorSequences[7].bytes, kColorSequences[7].size);
    put("\r\n", 2);
    put(kColorSequences[size_t(a)].bytes, kColorSequences[size_t(a)].size);
  }
  return table;
}();

// The writer whose local screen lags behind what it handed to the port.
LineWriter* g_lagging = nullptr;

}  // namespace

void SettleLocalScreen() {
  if (g_lagging != nullptr) g_lagging->Settle();
}

LineWriter::~LineWriter() {
  // An end of the program unwinding through here sends nothing more; the
  // local screen still shows what the caller was sent.
  if (std::uncaught_exceptions() == 0)
    Flush();
  else if (g_lagging == this)
    Settle();
}

uint8_t LineWriter::Attribute() const { return inRun_ ? now_.attribute : Screen().attribute; }

bool LineWriter::StartRun() {
  if (inRun_) return true;
  // Another writer's lines may not be on the local screen yet.
  SettleLocalScreen();
  host::LocalScreen& s = Screen();
  // Only from a plain state: no sequence half read, the cursor inside the
  // window (where the next glyph would land).
  if (!Session().escapeBuffer.empty() || s.cursorX < s.winLeft || s.cursorX > s.winRight ||
      s.cursorY < s.winTop || s.cursorY > s.winBottom)
    return false;
  width_ = s.WindowWidth();
  height_ = s.WindowHeight();
  runStart_ = Mark{out_.size(), s.WhereX(), s.WhereY(), s.attribute, 0};
  now_ = runStart_;
  lineEnds_.clear();
  inRun_ = true;
  runStartShown_ = true;
  return true;
}

// The cursor after `count` glyphs: a full row wraps at once, as the
// screen's own writes do.
void LineWriter::Glyphs(size_t count) {
  const uint64_t total = uint64_t(now_.x - 1) + count;
  if (total < uint64_t(width_)) {  // most lines: no division
    now_.x = int(total) + 1;
    return;
  }
  now_.x = int(total % uint64_t(width_)) + 1;
  const uint64_t rows = total / uint64_t(width_);
  const uint64_t room = uint64_t(height_ - now_.y);
  if (rows > room) {
    now_.scrolls += rows - room;
    now_.y = height_;
  } else {
    now_.y += int(rows);
  }
}

void LineWriter::Rows(int count) {
  now_.y += count;
  if (now_.y > height_) {
    now_.scrolls += uint64_t(now_.y - height_);
    now_.y = height_;
  }
}

// Only the lines that can still be on the window need the interpreter:
// from the last line end after which the window scrolls a whole window's
// height, the screen is made of what follows alone.
const LineWriter::Mark* LineWriter::ReplayFrom() const {
  for (auto it = lineEnds_.rbegin(); it != lineEnds_.rend(); ++it)
    if (now_.scrolls - it->scrolls >= uint64_t(height_)) return &*it;
  return &runStart_;
}

void LineWriter::Settle() {
  if (!inRun_) return;
  inRun_ = false;
  if (g_lagging == this) g_lagging = nullptr;
  if (out_.size() > runStart_.offset || !runStartShown_) {
    const Mark* from = ReplayFrom();
    host::LocalScreen& s = Screen();
    if (from != &runStart_ || !runStartShown_) {
      s.GotoXY(from->x, from->y);
      s.attribute = from->attribute;
    }
    LocalWrite(out_.View().substr(from->offset));
  }
  lineEnds_.clear();
}

void LineWriter::WriteNow(std::string_view bytes) {
  Settle();
  AppendForCaller(bytes);
  LocalWrite(bytes);
}

void LineWriter::AppendForCaller(std::string_view bytes) {
  caller_.clear();
  AppendCallerText(caller_, bytes, !drawn_ && DoorCallerJustCleared());
  out_.Append(caller_);
}

void LineWriter::Write(std::string_view text) {
  // As DoorWrite: a signal taken before the text, with everything before it
  // out on both sides.
  if (host::PendingSignal() != 0 && !Session().sessionEnding) {
    Flush();
    DoorCheckSignals();
  }
  if (text.empty()) return;
  size_t glyphs = 0;
  uint8_t attribute = Attribute();
  if (PlainGlyphsAndColors(text, glyphs, attribute) && StartRun()) {
    out_.Append(text);
    now_.attribute = attribute;
    Glyphs(glyphs);
  } else {
    WriteNow(text);
  }
  drawn_ = true;
  if (out_.size() - sent_ >= kFlushAt) HandOver();
}

// A line's end inside a run, or, where a hand-over brought the local screen
// up to date, as LineEnd.
[[gnu::always_inline]] inline void LineWriter::EndLine(bool ansi) {
  if (inRun_) {
    RunLineEnd(ansi);
    if (out_.size() - sent_ >= kFlushAt) HandOver();
  } else {
    LineEnd();
  }
}

void LineWriter::WriteLine(std::string_view text) {
  // A line of glyphs alone (an expanded macro line, mostly) goes in with
  // its line end in one step; it changes neither the colour nor the state.
  if (host::PendingSignal() == 0 && (inRun_ || StartRun())) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    if (GlyphRun(p, text.size()) == text.size()) {
      if (!text.empty()) {
        out_.Append(text);
        Glyphs(text.size());
        drawn_ = true;
        if (out_.size() - sent_ >= kFlushAt) HandOver();
      }
      EndLine(Session().ansiEnabled);
      return;
    }
  }
  Write(text);
  LineEnd();
}

void LineWriter::Color(uint8_t attribute) {
  const std::string_view sequence = AnsiColorSequenceView(attribute);
  if (StartRun()) {
    out_.Append(sequence);
    now_.attribute = attribute;
    return;
  }
  WriteNow(sequence);
}

void LineWriter::SetColor(int foreground, int background) {
  if (!Session().ansiEnabled) return;
  Color(uint8_t(foreground + 16 * background));
}

void LineWriter::LineEnd() {
  if (StartRun()) {
    RunLineEnd(Session().ansiEnabled);
    if (out_.size() - sent_ >= kFlushAt) HandOver();
    return;
  }
  const uint8_t remembered = Attribute();
  SetColor(7, 0);
  if (StartRun()) {
    out_.Append("\r\n");
    now_.x = 1;
    Rows(1);
  } else {
    WriteNow("\r\n");
  }
  SetColor(remembered & 15, remembered >> 4);
  if (inRun_) {
    now_.offset = out_.size();
    lineEnds_.push_back(now_);
  }
  drawn_ = true;
  if (out_.size() - sent_ >= kFlushAt) HandOver();
}

// The usual case, every line of a screen: the whole line end goes in as
// one piece.
void LineWriter::RunLineEnd(bool ansi) {
  if (ansi) {
    const LineEndPiece& piece = kLineEndPieces[now_.attribute];
    std::memcpy(out_.Room(sizeof piece.bytes), piece.bytes, sizeof piece.bytes);
    out_.Added(piece.size);
  } else {
    out_.Append("\r\n");
  }
  now_.x = 1;
  if (now_.y < height_)
    ++now_.y;
  else
    ++now_.scrolls;
  now_.offset = out_.size();
  lineEnds_.push_back(now_);
  drawn_ = true;
}

bool UseLineScan(LineScan scan) {
  if (!ScanAvailable(scan)) return false;
  g_scan = scan;
  return true;
}

LineScan BestLineScan() { return ScanAvailable(LineScan::kAvx2) ? LineScan::kAvx2 : kBaselineScan; }

size_t LineWriter::WriteWholeLines(std::string_view text, char stop, size_t maxLine,
                                   size_t maxLines, size_t& lines) {
  switch (g_scan) {
#if defined(VELMORA_AVX2_SCAN)
    case LineScan::kAvx2:
      return WholeLines<LineScan::kAvx2>(text, stop, maxLine, maxLines, lines);
#endif
#if defined(__SSE2__)
    case LineScan::kSse2:
      return WholeLines<LineScan::kSse2>(text, stop, maxLine, maxLines, lines);
#endif
    default:
      return WholeLines<LineScan::kScalar>(text, stop, maxLine, maxLines, lines);
  }
}

template <LineScan kScan>
size_t LineWriter::WholeLines(std::string_view text, char stop, size_t maxLine, size_t maxLines,
                              size_t& lines) {
  lines = 0;
  const bool ansi = Session().ansiEnabled;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t at = 0;  // where the next line starts
  while (lines < maxLines && at < n) {
    size_t glyphs = 0;
    size_t end = at;
    // Where the line's colour sequences start: only the last ones, up to
    // the last reset, decide its colour, and they are read from the end.
    std::array<size_t, 64> sequences;
    size_t count = 0;
    bool shaped = false;
#if defined(__SSE2__)
    if (kScan != LineScan::kScalar && n - at >= 256) {
      // Glyphs up to the line end (a plain text's line) or to a byte that
      // is no ESC are told by the first byte that is no glyph; the masks
      // are for lines with colour sequences.
      shaped = true;
      const size_t run = GlyphRun<kScan>(p + at, n - at, uint8_t(stop));
      if (at + run == n) return at;
      if (p[at + run] == '\r' || p[at + run] == '\n') {
        end = at + run;
        glyphs = run;
      } else {
        LineShape shape;
        if (p[at + run] != kEsc ||
            ClassifyLine<kScan>(p + at, uint8_t(stop), shape) != LineKind::kPlain)
          break;
        end = at + shape.length;
        glyphs = shape.glyphs;
        for (size_t i = 0; i < 4; ++i)
          for (uint64_t b = shape.starts.w[i]; b != 0; b &= b - 1)
            sequences[count++] = at + 64 * i + size_t(std::countr_zero(b));
      }
    }
#endif
    while (!shaped) {
      const size_t run = GlyphRun<kScan>(p + end, n - end, uint8_t(stop));
      glyphs += run;
      end += run;
      if (end == n) return at;
      if (p[end] == '\r' || p[end] == '\n') break;
      // A line of 64 sequences is longer than any line kept whole.
      if (count == sequences.size()) return at;
      sequences[count++] = end;
      end = ColorSequenceEnd(p, n, end);
      if (end == 0) return at;
    }
    if (end - at > maxLine) break;
    size_t next = end + 1;
    if (p[end] == '\r' && next < n && p[next] == '\n') ++next;
    // A CR at the end may have its LF in what follows, and a file's last
    // line may take no line end: both are the caller's, line by line.
    if (next >= n) break;
    // As Write: a signal is taken before a line's text, by Write itself.
    if (host::PendingSignal() != 0 && !Session().sessionEnding) break;
    if (!inRun_ && !StartRun()) break;
    if (const size_t length = end - at; length > 0) {
      SgrMap map = kSameAttribute;
      for (size_t q = count; q > 0 && map.keep != 0; --q)
        map = Chain(ColorSequenceMap(p, sequences[q - 1]), map);
      now_.attribute = uint8_t((now_.attribute & map.keep) | map.set);
      std::memcpy(out_.Room(length), p + at, length);
      out_.Added(length);
      Glyphs(glyphs);
      drawn_ = true;
      if (out_.size() - sent_ >= kFlushAt) HandOver();
    }
    EndLine(ansi);
    ++lines;
    at = next;
  }
  return at;
}

void LineWriter::Gathered::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
  size_ += bytes.size();
}

void LineWriter::Gathered::DropFront(size_t n) {
  std::memmove(data_.get(), data_.get() + n, size_ - n);
  size_ -= n;
}

void LineWriter::Gathered::Grow(size_t n) {
  const size_t capacity = std::max({size_ + n, 2 * capacity_, size_t(4096)});
  std::unique_ptr<char[]> data(new char[capacity]);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void LineWriter::Send() {
  const DoorSession& s = Session();
  // As RemoteWrite: nothing reaches a port that never opened.
  if (out_.size() > sent_ && s.baudRate != 0 && s.portOpen) {
    PortSendBytes(reinterpret_cast<const uint8_t*>(out_.View().data()) + sent_,
                  out_.size() - sent_);
    if (drawn_) DoorCallerDrawn();
  }
}

// A hand-over inside a run leaves the local screen behind: only the bytes
// of the lines that can still be on the window are kept for it, and it is
// brought up to date at the end, before any other write to it and before
// any wait (the send's own waits included: the renderer draws at each).
void LineWriter::HandOver() {
  if (!inRun_) {
    Flush();
    return;
  }
  if (g_lagging != this) SettleLocalScreen();
  g_lagging = this;
  Send();
  if (!inRun_) {  // brought up to date during a wait of the send
    out_.clear();
    sent_ = 0;
    return;
  }
  const Mark* replay = ReplayFrom();
  const bool fromStart = replay == &runStart_;
  const Mark from = *replay;
  const size_t keep = out_.size() - from.offset;
  // A run without line ends to drop (one long text) would keep growing.
  if (keep >= kFlushAt) {
    Settle();
    out_.clear();
    sent_ = 0;
    return;
  }
  if (from.offset > 0) {
    out_.DropFront(from.offset);
    size_t kept = 0;
    for (Mark& m : lineEnds_)
      if (m.offset > from.offset) {
        m.offset -= from.offset;
        lineEnds_[kept++] = m;
      }
    lineEnds_.resize(kept);
    if (!fromStart) runStartShown_ = false;
    runStart_ = from;
    runStart_.offset = 0;
    now_.offset -= std::min(now_.offset, from.offset);
  }
  sent_ = out_.size();
}

void LineWriter::Flush() {
  Settle();
  Send();
  out_.clear();
  sent_ = 0;
}

}  // namespace door
