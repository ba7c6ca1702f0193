// Terminal bytes to PC BIOS keys.
#include "platform/keyboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host.h"

namespace host {

void KeyDecoder::Feed(uint8_t byte) {
  if (byte == 127) byte = 8;
  keys_.push_back(byte);
}

void KeyDecoder::Timeout() {}

void KeyDecoder::TryDecode(bool) {}

int KeyDecoder::Take() {
  if (keys_.empty()) return 0;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

StdinKeyboard::StdinKeyboard(int fd) : fd_(fd) {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) {
    atEnd_ = true;
    return;
  }
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

void StdinKeyboard::Pump() {
  if (atEnd_) return;
  uint8_t buf[256];
  for (;;) {
    ssize_t r = ::read(fd_, buf, sizeof buf);
    if (r > 0) {
      for (ssize_t i = 0; i < r; ++i) decoder_.Feed(buf[i]);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    atEnd_ = true;
    return;
  }
}

bool StdinKeyboard::KeyWaiting() {
  Pump();
  return decoder_.HasKey();
}

int StdinKeyboard::ReadKey() {
  Pump();
  return decoder_.Take();
}

}  // namespace host
