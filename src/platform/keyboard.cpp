// SPDX-License-Identifier: BSD-2-Clause
// Terminal bytes to PC BIOS keys.
#include "platform/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/charset.h"
#include "platform/host.h"
#include "platform/screen.h"

namespace host {
namespace {

// PC scan codes of the keys a terminal can name.
constexpr uint8_t kF1 = 0x3B, kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D,
                  kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53, kF11 = 0x85,
                  kF12 = 0x86, kShiftTab = 0x0F;

// Alt+letter scan codes, A to Z, from the PC keyboard's layout.
constexpr uint8_t kAltLetter[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// ESC [ n ~ (VT220, xterm, rxvt): n -> scan code; 0 for none.
struct TildeKey {
  int n;
  uint8_t scan;
};
constexpr TildeKey kTildeKeys[] = {
    {1, kHome},    {2, kIns},     {3, kDel},     {4, kEnd},     {5, kPgUp},
    {6, kPgDn},    {7, kHome},    {8, kEnd},     {11, kF1},     {12, kF1 + 1},
    {13, kF1 + 2}, {14, kF1 + 3}, {15, kF1 + 4}, {17, kF1 + 5}, {18, kF1 + 6},
    {19, kF1 + 7}, {20, kF1 + 8}, {21, kF1 + 9}, {23, kF11},    {24, kF12},
};

// Final byte of ESC [ ... or ESC O ... without a number -> scan code.
struct FinalKey {
  char final;
  uint8_t scan;
};
constexpr FinalKey kFinalKeys[] = {
    {'A', kUp},  {'B', kDown}, {'C', kRight},  {'D', kLeft},   {'H', kHome},
    {'F', kEnd}, {'P', kF1},   {'Q', kF1 + 1}, {'R', kF1 + 2}, {'S', kF1 + 3},
    {'a', kUp},  {'b', kDown}, {'c', kRight},  {'d', kLeft},  // rxvt shifted/ctrl arrows
};

// SS3 keypad keys in application mode that stand for plain characters.
constexpr FinalKey kKeypadChars[] = {
    {'M', '\r'}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'},
    {'o', '/'},  {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'},
    {'u', '5'},  {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
};

// An escape sequence longer than this is no key; it is dropped whole.
constexpr size_t kMaxSequence = 32;

bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int FirstNumber(const std::string& params) {
  int n = 0;
  bool any = false;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    any = true;
    if (n < 10000) n = n * 10 + (c - '0');
  }
  return any ? n : -1;
}

// CP437 byte of a character, from the renderer's glyph table; 0 for none.
uint8_t Cp437For(uint32_t codepoint) { return Cp437ForCodepoint(codepoint); }

}  // namespace

// Ordinary bytes, after any UTF-8 has been put together.
void KeyDecoder::FeedText(uint8_t byte) {
  if (byte == 0) {
    // NUL (^@, ^Space) is the PC's Ctrl+2: 0 and scan code 03h. A bare 0
    // would swallow the next key as a scan code.
    utf8Left_ = 0;
    keys_.push_back(0);
    keys_.push_back(0x03);
    return;
  }
  if (!utf8_ || (byte < 0x80 && utf8Left_ == 0)) {
    keys_.push_back(byte == 127 ? 8 : byte);
    return;
  }
  if (utf8Left_ > 0 && (byte & 0xC0) == 0x80) {
    codepoint_ = (codepoint_ << 6) | (byte & 0x3F);
    if (--utf8Left_ == 0) {
      uint8_t b = Cp437For(codepoint_);
      if (b != 0) keys_.push_back(b);
    }
    return;
  }
  utf8Left_ = 0;  // a broken sequence is dropped
  if (byte < 0x80) return FeedText(byte);
  if ((byte & 0xE0) == 0xC0) {
    codepoint_ = byte & 0x1F;
    utf8Left_ = 1;
  } else if ((byte & 0xF0) == 0xE0) {
    codepoint_ = byte & 0x0F;
    utf8Left_ = 2;
  } else if ((byte & 0xF8) == 0xF0) {
    codepoint_ = byte & 0x07;
    utf8Left_ = 3;
  }
}

void KeyDecoder::Feed(uint8_t byte) {
  if (discarding_) {
    if (byte >= 0x20 && byte < 0x40) return;
    discarding_ = false;
    if (byte <= 0x7E && byte >= 0x40) return;  // its final byte
  }
  if (pending_.empty()) {
    if (byte == 27) {
      utf8Left_ = 0;  // an unfinished character before it is dropped
      pending_.push_back(char(byte));
      return;
    }
    FeedText(byte);
    return;
  }
  pending_.push_back(char(byte));
  TryDecode(false);
}

void KeyDecoder::Timeout() {
  discarding_ = false;
  if (pending_.empty()) return;
  TryDecode(true);
}

void KeyDecoder::TryDecode(bool final) {
  auto extended = [this](uint8_t scan) {
    keys_.push_back(0);
    keys_.push_back(scan);
    pending_.clear();
  };
  const std::string& p = pending_;

  if (p.size() == 1) {  // a lone ESC: only the delay decides
    if (final) {
      keys_.push_back(27);
      pending_.clear();
    }
    return;
  }
  uint8_t second = uint8_t(p[1]);
  if (p.size() == 2) {
    if (second == '[' || second == 'O') {
      if (!final) return;
      // Nothing followed: ESC O was Alt+Shift+O; ESC [ was typed as two keys.
      if (second == 'O') {
        extended(kAltLetter['O' - 'A']);
      } else {
        keys_.push_back(27);
        keys_.push_back('[');
        pending_.clear();
      }
      return;
    }
    if (IsLetter(second)) {
      extended(kAltLetter[(second | 0x20) - 'a']);
      return;
    }
    // ESC then an ordinary key, typed quickly: both count. A second ESC
    // may start a sequence of its own.
    keys_.push_back(27);
    pending_.clear();
    Feed(second);
    return;
  }

  uint8_t last = uint8_t(p.back());
  if (last < 0x20 || last > 0x7E) {
    // A control byte cannot be inside a sequence: drop what was collected
    // and take the byte as a key of its own.
    pending_.clear();
    Feed(last);
    return;
  }
  if (second == 'O') {  // SS3: ESC O [digits;] final
    if (last >= '0' && last <= '9' && p.size() < kMaxSequence) {
      if (final) pending_.clear();
      return;
    }
    if (last == ';' && p.size() < kMaxSequence) {
      if (final) pending_.clear();
      return;
    }
    for (const FinalKey& k : kFinalKeys)
      if (k.final == char(last)) return extended(k.scan);
    for (const FinalKey& k : kKeypadChars)
      if (k.final == char(last)) {
        keys_.push_back(k.scan);
        pending_.clear();
        return;
      }
    pending_.clear();  // unknown: swallowed
    return;
  }

  // CSI: ESC [ ...
  if (p.size() == 3 && last == '[') {  // the Linux console's ESC [ [ letter
    if (final) pending_.clear();
    return;
  }
  if (p.size() == 4 && p[2] == '[') {
    if (last >= 'A' && last <= 'E') return extended(uint8_t(kF1 + (last - 'A')));
    pending_.clear();
    return;
  }
  bool isFinal = last >= 0x40 && last <= 0x7E;
  // rxvt ends modified keys with $ or ^ instead of ~.
  bool tildeLike = last == '~' || last == '$' || last == '^';
  if (!isFinal && !tildeLike) {
    if (p.size() >= kMaxSequence) discarding_ = true;
    if (p.size() >= kMaxSequence || final) pending_.clear();
    return;
  }
  std::string params = p.substr(2, p.size() - 3);
  int n = FirstNumber(params);
  if (tildeLike) {
    for (const TildeKey& k : kTildeKeys)
      if (k.n == n) return extended(k.scan);
    pending_.clear();
    return;
  }
  if (last == 'Z') return extended(kShiftTab);
  for (const FinalKey& k : kFinalKeys)
    if (k.final == char(last)) {
      // ESC [ 1 ; 5 C and the like: modifiers do not change the PC key. Any
      // other number (a position report) is no key.
      if (n == -1 || n == 1) return extended(k.scan);
      break;
    }
  pending_.clear();
}

int KeyDecoder::Take() {
  if (keys_.empty()) return 0;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

// The descriptor stays blocking (on a terminal it shares its file status
// with standard output and with the shell after us); every read follows a
// poll that said it will not block.
StdinKeyboard::StdinKeyboard(int fd) : fd_(fd) {
  if (::fcntl(fd_, F_GETFL) < 0) atEnd_ = true;
  decoder_.SetUtf8(::isatty(fd_) == 1);
}

int64_t StdinKeyboard::NowMs() {
  static SystemClock fallback;
  Clock* c = TheHost().clock;
  return (c != nullptr ? c : &fallback)->MonotonicMs();
}

void StdinKeyboard::Pump() {
  bool got = false;
  while (!atEnd_) {
    struct pollfd pfd {
      fd_, POLLIN, 0
    };
    int ready = ::poll(&pfd, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((pfd.revents & POLLNVAL) != 0) {
      atEnd_ = true;
      break;
    }
    uint8_t buf[256];
    ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r > 0) {
      for (ssize_t i = 0; i < r; ++i) decoder_.Feed(buf[i]);
      got = true;
      // A file never runs dry for poll; one buffer a turn keeps a huge
      // scripted input from being swallowed in one go.
      if (decoder_.HasKey()) break;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    atEnd_ = true;  // end of the pipe or file, or the terminal is gone
  }
  if (!decoder_.Pending()) {
    escDeadline_ = -1;
    return;
  }
  // No more bytes will ever come: the held ESC is what it is now.
  if (atEnd_) {
    decoder_.Timeout();
    escDeadline_ = -1;
    return;
  }
  int64_t now = NowMs();
  if (got || escDeadline_ < 0) escDeadline_ = now + kEscDelayMs;
  if (now >= escDeadline_) {
    decoder_.Timeout();
    escDeadline_ = -1;
  }
}

bool StdinKeyboard::KeyWaiting() {
  if (!decoder_.HasKey()) Pump();
  return decoder_.HasKey();
}

int StdinKeyboard::ReadKey() {
  if (!decoder_.HasKey()) Pump();
  return decoder_.Take();
}

int StdinKeyboard::TimeoutMs() {
  if (escDeadline_ < 0) return -1;
  int64_t left = escDeadline_ - NowMs();
  return left < 0 ? 0 : int(left);
}

}  // namespace host
