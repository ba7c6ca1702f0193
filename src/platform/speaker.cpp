// SPDX-License-Identifier: BSD-2-Clause
// The page tone on the Linux console speaker.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/host.h"

namespace host {

ConsoleSpeaker::ConsoleSpeaker() {
  // Only a virtual console has a speaker to drive; KDGKBTYPE tells one apart.
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  char type = 0;
  if (::ioctl(fd, KDGKBTYPE, &type) == 0) {
    fd_ = fd;
  } else {
    ::close(fd);
  }
}

ConsoleSpeaker::~ConsoleSpeaker() {
  if (fd_ >= 0) {
    Off();
    ::close(fd_);
  }
}

void ConsoleSpeaker::Tone(int hz) {
  if (fd_ < 0 || hz <= 0) return;
  ::ioctl(fd_, KIOCSOUND, 1193180 / hz);
}

void ConsoleSpeaker::Off() {
  if (fd_ >= 0) ::ioctl(fd_, KIOCSOUND, 0);
}

}  // namespace host
