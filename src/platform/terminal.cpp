// SPDX-License-Identifier: BSD-2-Clause
// Terminal modes of the local keyboard.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host.h"

namespace host {
namespace {

bool saved = false;
bool rawNow = false;
bool lineMode = false;  // standard input is the caller's line: bytes pass untouched
struct termios savedMode;

}  // namespace

void TerminalRaw() {
  if (!::isatty(0)) return;
  if (!saved) {
    if (::tcgetattr(0, &savedMode) != 0) return;
    saved = true;
  }
  struct termios raw = savedMode;
  // Keys as bytes: no echo, no line editing, no signals from ^C (the sysop
  // quits with F9), no CR/LF translation. Output processing stays, so that a
  // stray newline on standard error still starts a fresh line.
  raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  if (lineMode) raw.c_oflag &= ~tcflag_t(OPOST);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  while (::tcsetattr(0, TCSANOW, &raw) != 0 && errno == EINTR) {
  }
  rawNow = true;
}

void TerminalRawForLine() {
  lineMode = true;
  TerminalRaw();
}

void TerminalRestore() {
  if (!saved || !rawNow) return;
  while (::tcsetattr(0, TCSANOW, &savedMode) != 0 && errno == EINTR) {
  }
  rawNow = false;
}

bool TerminalSize(int fd, int* rows, int* cols) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  *rows = ws.ws_row;
  *cols = ws.ws_col;
  return true;
}

}  // namespace host
