// SPDX-License-Identifier: BSD-2-Clause
#include "listener/rlogin_front.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "listener/fdio.h"
#include "listener/rlogin.h"

namespace listener {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHeaderDeadline = std::chrono::seconds(5);
// How long the window size may take to follow the header before the door
// starts without it (it then asks the terminal).
constexpr auto kSizeWait = std::chrono::milliseconds(200);
// A held FFh goes on to the door when nothing follows it this soon.
constexpr int kFlushMs = 50;

void TakeSizes(const std::vector<WindowSize>& sizes, Arrival* who) {
  if (sizes.empty()) return;
  who->rows = sizes.back().rows;
  who->cols = sizes.back().cols;
}

// Copies the caller's bytes (size messages taken out) to the door's end and
// the door's bytes to the caller as they are, until either side is gone.
[[noreturn]] void Relay(int sock, int door, RloginStreamFilter filter, std::string pending) {
  signal(SIGPIPE, SIG_IGN);
  LimitCallerWrites(sock);
  std::vector<WindowSize> sizes;
  char buf[16384];
  for (;;) {
    if (!pending.empty()) {
      if (!WriteAll(door, pending)) _exit(0);
      pending.clear();
    }
    pollfd fds[2] = {{sock, POLLIN, 0}, {door, POLLIN, 0}};
    const int ready = poll(fds, 2, filter.Holding() ? kFlushMs : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) _exit(1);
    if (ready == 0) {
      filter.Flush(&pending);
      continue;
    }
    if (fds[0].revents) {
      const ssize_t n = read(sock, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(0);  // the caller hung up: the door sees its line close
      filter.Feed(buf, static_cast<size_t>(n), &pending, &sizes);
      sizes.clear();
    }
    if (fds[1].revents) {
      const ssize_t n = read(door, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(0);  // every process of the node let go of the line
      if (!WriteAll(sock, std::string(buf, static_cast<size_t>(n)))) _exit(0);
    }
  }
}

bool RloginOpen(int sock, Arrival* who, DoorLine* line, std::string* why) {
  RloginHeaderParser parser;
  RloginHeaderParser::Status status = RloginHeaderParser::Status::kMore;
  RloginStreamFilter filter;
  std::string pending;
  std::vector<WindowSize> sizes;
  char buf[4096];
  const auto deadline = Clock::now() + kHeaderDeadline;
  while (status == RloginHeaderParser::Status::kMore) {
    const long n = ReadBefore(sock, buf, sizeof buf, deadline);
    if (n <= 0) {
      *why = n == 0 ? "the caller left during the RLogin header" : "no RLogin header in time";
      WriteAll(sock, std::string(1, '\0') + "No RLogin header in time.\r\n");
      return false;
    }
    size_t used = 0;
    status = parser.Feed(buf, static_cast<size_t>(n), &used);
    if (status == RloginHeaderParser::Status::kDone) {
      filter.Feed(buf + used, static_cast<size_t>(n) - used, &pending, &sizes);
    }
  }
  // The acknowledgement goes first: a client takes any other first byte for
  // a failed connection and would not show the refusal.
  if (!WriteAll(sock, std::string(1, '\0'))) {
    *why = "the caller left after the RLogin header";
    return false;
  }
  if (status == RloginHeaderParser::Status::kBad) {
    *why = "a malformed RLogin header";
    WriteAll(sock, "This port speaks RLogin.\r\n");
    return false;
  }
  RloginRequest request;
  if (!ReadRloginRequest(parser.Header(), &request, why)) {
    WriteAll(sock, "The RLogin user field names no caller.\r\n");
    return false;
  }
  who->tag = request.tag;
  who->name = request.name;
  who->passCode = request.passCode;
  who->code = request.code;
  who->speed = request.speed;
  // Ask for the window size (an urgent 80h, out of band: never in the
  // stream), and give it a moment to come unless it came with the header.
  send(sock, "\x80", 1, MSG_OOB | MSG_NOSIGNAL);
  const auto sizeDeadline = Clock::now() + kSizeWait;
  while (sizes.empty() && pending.empty()) {
    const long n = ReadBefore(sock, buf, sizeof buf, sizeDeadline);
    if (n < 0) break;
    if (n == 0) {
      *why = "the caller left after the RLogin header";
      return false;
    }
    filter.Feed(buf, static_cast<size_t>(n), &pending, &sizes);
  }
  TakeSizes(sizes, who);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) {
    *why = "cannot make the relay's socket pair";
    WriteAll(sock, "Sorry, this node could not be set up.\r\n");
    return false;
  }
  const pid_t relay = fork();
  if (relay < 0) {
    close(pair[0]);
    close(pair[1]);
    *why = "cannot start the relay";
    WriteAll(sock, "Sorry, this node could not be set up.\r\n");
    return false;
  }
  if (relay == 0) {
    close(pair[1]);
    Relay(sock, pair[0], filter, pending);
  }
  close(pair[0]);
  line->fd = pair[1];
  line->words.clear();
  return true;
}

// The acknowledgement first, so that the client shows the text.
std::string RloginRefusal(const std::string& text) { return std::string(1, '\0') + text + "\r\n"; }

}  // namespace

const FrontEnd kRloginFront = {FrontKind::kRlogin, "rlogin", RloginOpen, RloginRefusal};

}  // namespace listener
