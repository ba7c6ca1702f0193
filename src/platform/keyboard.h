// SPDX-License-Identifier: BSD-2-Clause
// The local keyboard: terminal bytes decoded into PC BIOS keys. A key is one
// byte, or 0 followed by a scan code for an extended key (F1-F10 3Bh-44h,
// Home 47h, arrows 48h/4Bh/4Dh/50h, Alt+letter its Alt scan code). Enter is
// CR, the terminal's DEL is BS, an ESC with nothing after it is ESC, NUL is
// the PC's Ctrl+2 (0, 03h).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace host {

// Decodes a stream of terminal bytes. Feed bytes as they arrive; complete
// keys come out of Take(). An ESC that may start a sequence is held until
// more bytes come or Timeout() says none will. Enter is CR as the raw
// terminal sends it; LF (^J) stays LF. Sequences that name no PC key are
// dropped whole, so none of their bytes reach the menu.
class KeyDecoder {
 public:
  void Feed(uint8_t byte);
  // No further byte came within the ESC delay: a held ESC is the ESC key,
  // ESC O is Alt+O, ESC [ the two keys; a longer unfinished sequence is
  // dropped.
  void Timeout();
  bool Pending() const { return !pending_.empty(); }  // an ESC sequence is held
  bool HasKey() const { return !keys_.empty(); }
  // Next key code: a byte; for an extended key 0, then the scan code.
  int Take();
  bool Empty() const { return keys_.empty(); }
  // A terminal sends UTF-8: characters of the PC's set become their CP437
  // byte, others are dropped. Off for pipes and files, whose bytes are keys.
  void SetUtf8(bool on) { utf8_ = on; }

 private:
  void TryDecode(bool final);
  void FeedText(uint8_t byte);
  bool utf8_ = false;
  uint32_t codepoint_ = 0;
  int utf8Left_ = 0;
  std::string pending_;
  bool discarding_ = false;  // inside a runaway sequence, until its final byte
  std::deque<uint8_t> keys_;
};

// Milliseconds the decoder waits for the rest of an ESC sequence.
constexpr int kEscDelayMs = 40;

// Where local keys come from. KeyWaiting never blocks and consumes nothing.
class KeyboardSource {
 public:
  virtual ~KeyboardSource() = default;
  virtual bool KeyWaiting() = 0;
  // Next key code (see KeyDecoder::Take); only called when KeyWaiting().
  virtual int ReadKey() = 0;
  // Descriptor to wait on, or -1.
  virtual int PollFd() = 0;
  // Milliseconds after which KeyWaiting must be asked again even without
  // input (a held ESC becomes the ESC key), or -1.
  virtual int TimeoutMs() { return -1; }
};

// Standard input (a terminal in raw mode, or a pipe or file whose bytes are
// keys). At the end of a pipe no key is ever waiting again.
class StdinKeyboard : public KeyboardSource {
 public:
  explicit StdinKeyboard(int fd);
  bool KeyWaiting() override;
  int ReadKey() override;
  int PollFd() override { return atEnd_ ? -1 : fd_; }
  int TimeoutMs() override;

 private:
  void Pump();
  static int64_t NowMs();
  int fd_;
  bool atEnd_ = false;
  int64_t escDeadline_ = -1;  // when a held ESC becomes the ESC key
  KeyDecoder decoder_;
};

// No local keyboard (stdio lines).
class NoKeyboard : public KeyboardSource {
 public:
  bool KeyWaiting() override { return false; }
  int ReadKey() override { return 0; }
  int PollFd() override { return -1; }
};

}  // namespace host
