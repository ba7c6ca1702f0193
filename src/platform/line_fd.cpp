// SPDX-License-Identifier: BSD-2-Clause
// The caller's real lines: serial devices, pseudo-terminals, inherited
// sockets and terminals, a connection back to the BBS, and standard input
// and output; OpenLine.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/fdcheck.h"
#include "platform/host.h"
#include "platform/line.h"
#include "platform/sysoplog.h"
#include "platform/telnet.h"

namespace host {
namespace {

enum class Kind {
  kSerial,  // a terminal device with modem lines
  kPty,     // a terminal without them: a pseudo-terminal
  kSocket,
  kStdio,
};

// Standard rates a divisor of 115200 can ask for.
struct Rate {
  int bps;
  speed_t speed;
};
constexpr Rate kRates[] = {
    {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

// The standard rate nearest to what the divisor gives (a UART divisor
// such as 115200 / 14400 = 8 gives 14400, which termios cannot name).
const Rate& RateFor(uint16_t divisor) {
  int want = 115200 / (divisor == 0 ? 1 : divisor);
  const Rate* best = &kRates[0];
  for (const Rate& r : kRates)
    if (std::abs(r.bps - want) < std::abs(best->bps - want)) best = &r;
  return *best;
}

class FdLine : public LineDevice {
 public:
  FdLine(Kind kind, int inFd, int outFd, bool owned)
      : kind_(kind), in_(inFd), out_(outFd), owned_(owned) {
    NoteCallerDescriptor(in_);
    NoteCallerDescriptor(out_);
    if (::isatty(in_) && ::tcgetattr(in_, &savedMode_) == 0) haveMode_ = true;
    inFlags_ = ::fcntl(in_, F_GETFL);
    outFlags_ = ::fcntl(out_, F_GETFL);
    if (kind_ != Kind::kStdio) MakeRaw();
    if (inFlags_ >= 0) ::fcntl(in_, F_SETFL, inFlags_ | O_NONBLOCK);
    if (outFlags_ >= 0 && out_ != in_) ::fcntl(out_, F_SETFL, outFlags_ | O_NONBLOCK);
  }

  ~FdLine() override { Release(); }

  size_t Read(uint8_t* buf, size_t max) override {
    if (dead_ || max == 0) return 0;
    for (;;) {
      ssize_t r = ::read(in_, buf, max);
      if (r > 0) return size_t(r);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      // End of input, or EIO from a terminal whose other side has gone.
      HangUp();
      return 0;
    }
  }

  size_t Write(const uint8_t* data, size_t n) override {
    // A line that has gone takes everything, so that nothing waits on it
    // while the door ends.
    if (dead_) return n;
    for (;;) {
      ssize_t w = kind_ == Kind::kSocket ? ::send(out_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT)
                                         : ::write(out_, data, n);
      if (w >= 0) return size_t(w);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      HangUp();
      return n;
    }
  }

  bool Carrier() override {
    if (dead_) return false;
    if (kind_ == Kind::kStdio && HangupSignalCount() != hangupsAtOpen_) {
      HangUp();
      return false;
    }
    if (kind_ == Kind::kSerial) {
      int bits = 0;
      if (::ioctl(in_, TIOCMGET, &bits) != 0) {
        HangUp();
        return false;
      }
      return (bits & TIOCM_CAR) != 0;
    }
    // No modem lines: carrier is the other side still being there.
    struct pollfd p {
      in_, kind_ == Kind::kSocket ? short(POLLIN | POLLRDHUP) : short(POLLIN), 0
    };
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0) {
      // Bytes the caller sent before going are still there to read.
      if ((p.revents & POLLIN) != 0 && (p.revents & (POLLERR | POLLNVAL)) == 0 &&
          kind_ != Kind::kPty)
        return true;
      HangUp();
      return false;
    }
    return true;
  }

  bool Cts() override {
    if (dead_ || kind_ != Kind::kSerial) return true;
    int bits = 0;
    if (::ioctl(in_, TIOCMGET, &bits) != 0) return true;
    return (bits & TIOCM_CTS) != 0;
  }

  bool TransmitterReady() override {
    if (dead_) return true;
    struct pollfd p {
      out_, POLLOUT, 0
    };
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
  }

  void SetDtr(bool on) override {
    if (dead_) return;
    switch (kind_) {
      case Kind::kSerial: {
        int bit = TIOCM_DTR;
        ::ioctl(in_, on ? TIOCMBIS : TIOCMBIC, &bit);
        break;
      }
      case Kind::kSocket:
        if (!on) {
          ::shutdown(in_, SHUT_RDWR);
          HangUp();
        }
        break;
      case Kind::kPty:
      case Kind::kStdio:
        if (!on) HangUp();  // no modem to tell: the line is closed
        break;
    }
  }

  void SetRts(bool on) override {
    if (dead_ || kind_ != Kind::kSerial) return;
    int bit = TIOCM_RTS;
    ::ioctl(in_, on ? TIOCMBIS : TIOCMBIC, &bit);
  }

  void SetDivisor(uint16_t divisor) override {
    if (dead_ || divisor == 0 || !IsTerminal()) return;
    struct termios t;
    if (::tcgetattr(in_, &t) != 0) return;
    cfsetispeed(&t, RateFor(divisor).speed);
    cfsetospeed(&t, RateFor(divisor).speed);
    ::tcsetattr(in_, TCSANOW, &t);
  }

  void SetLineControl(uint8_t lcr) override {
    if (dead_ || !IsTerminal()) return;
    struct termios t;
    if (::tcgetattr(in_, &t) != 0) return;
    static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    LineFormat f = LineFormatFor(lcr);
    t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD);
    t.c_cflag |= kSizes[f.dataBits - 5];
    if (f.stopBits == 2) t.c_cflag |= CSTOPB;
    if (f.parity != 'N') t.c_cflag |= PARENB;
    if (f.parity == 'O') t.c_cflag |= PARODD;
    ::tcsetattr(in_, TCSANOW, &t);
  }

  int PollFd() override { return dead_ ? -1 : in_; }
  int WriteFd() override { return dead_ ? -1 : out_; }
  // A socket's peer or a pty's other side going ends the poll; the stdio
  // line's carrier is its SIGHUP, which wakes it as well.
  bool CarrierLossWakes() const override { return kind_ != Kind::kSerial; }
  bool IsStdio() const override { return kind_ == Kind::kStdio || onStdio_; }

 private:
  bool IsTerminal() const { return kind_ != Kind::kSocket && ::isatty(in_); }

  void MakeRaw() {
    if (!haveMode_) return;
    struct termios t = savedMode_;
    cfmakeraw(&t);
    // Carrier is read from DCD by the door itself; the kernel must not hang
    // up reads under it.
    t.c_cflag |= CLOCAL | CREAD;
    if (kind_ == Kind::kSerial) t.c_cflag |= CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(in_, TCSANOW, &t);
  }

  void HangUp() {
    if (dead_) return;
    dead_ = true;
    Release();
  }

  // Puts the descriptors back as they were found, and closes what we opened.
  void Release() {
    if (released_) return;
    released_ = true;
    if (inFlags_ >= 0) ::fcntl(in_, F_SETFL, inFlags_);
    if (outFlags_ >= 0 && out_ != in_) ::fcntl(out_, F_SETFL, outFlags_);
    if (haveMode_ && kind_ != Kind::kStdio) ::tcsetattr(in_, TCSANOW, &savedMode_);
    if (owned_) {
      ::close(in_);
      if (out_ != in_) ::close(out_);
    }
  }

  Kind kind_;
  int hangupsAtOpen_ = HangupSignalCount();
  int in_, out_;
  // An inherited descriptor that is standard input or output itself (a BBS
  // that hands over the socket as fd 0): neither keyboard nor local picture
  // may use it then.
  bool onStdio_ = SameFile(in_, 0) || SameFile(in_, 1);
  bool owned_;
  bool dead_ = false;
  bool released_ = false;
  bool haveMode_ = false;
  struct termios savedMode_ {};
  int inFlags_ = -1, outFlags_ = -1;
};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

bool HasModemLines(int fd) {
  int bits = 0;
  return ::ioctl(fd, TIOCMGET, &bits) == 0;
}

std::unique_ptr<LineDevice> OpenBase(const std::string& lineName, std::string* error) {
  if (lineName == "stdio") {
    if (::fcntl(0, F_GETFL) < 0 || ::fcntl(1, F_GETFL) < 0) {
      SetError(error, "standard input or output is closed");
      return nullptr;
    }
    return std::make_unique<FdLine>(Kind::kStdio, 0, 1, false);
  }
  if (lineName.rfind("fd:", 0) == 0) {
    const std::string digits = lineName.substr(3);
    const int fd = LineDescriptorNumber(lineName);
    if (fd < 0) {
      SetError(error, "'" + lineName + "' names no descriptor");
      return nullptr;
    }
    struct stat st;
    if (::fcntl(fd, F_GETFD) < 0 || ::fstat(fd, &st) != 0) {
      SetError(error, "descriptor " + digits + " is not open");
      return nullptr;
    }
    if (S_ISSOCK(st.st_mode)) {
      // The door gathers its output itself; Nagle's wait for the caller's
      // delayed acknowledgement would hold the end of every screen about
      // 40 ms on a TCP socket. (Refused, harmlessly, by other sockets.)
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return std::make_unique<FdLine>(Kind::kSocket, fd, fd, false);
    }
    if (::isatty(fd))
      return std::make_unique<FdLine>(HasModemLines(fd) ? Kind::kSerial : Kind::kPty, fd, fd,
                                      false);
    SetError(error, "descriptor " + digits + " is neither a socket nor a terminal");
    return nullptr;
  }
  if (lineName.rfind("tcp:", 0) == 0) {
    const int fd = ConnectTcp(lineName.substr(4), error);
    if (fd < 0) return nullptr;
    return std::make_unique<FdLine>(Kind::kSocket, fd, fd, true);
  }
  if (lineName.empty()) {
    SetError(error, "no line named");
    return nullptr;
  }
  int fd = ::open(lineName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, "cannot open " + lineName + ": " + std::strerror(errno));
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    SetError(error, lineName + " is not a serial device or terminal");
    return nullptr;
  }
  return std::make_unique<FdLine>(HasModemLines(fd) ? Kind::kSerial : Kind::kPty, fd, fd, true);
}

}  // namespace

LineFormat LineFormatFor(uint8_t lcr) {
  LineFormat f;
  f.dataBits = (lcr & 3) + 5;
  f.stopBits = (lcr & 0x04) ? 2 : 1;
  // Bit 3 enables parity, bit 4 makes it even; bit 5 (stick parity) has no
  // termios form and is left out.
  f.parity = (lcr & 0x08) == 0 ? 'N' : (lcr & 0x10) ? 'E' : 'O';
  return f;
}

int LineRateFor(uint16_t divisor) { return divisor == 0 ? 0 : RateFor(divisor).bps; }

int LineDescriptorNumber(const std::string& base) {
  if (base.rfind("fd:", 0) != 0) return -1;
  const std::string digits = base.substr(3);
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return int(std::strtol(digits.c_str(), nullptr, 10));
}

bool SplitLineName(const std::string& lineName, LineWords* words, std::string* error) {
  *words = LineWords{};
  std::string base = lineName;
  bool charsetNamed = false;
  // The words after the line itself: the protocol and the character set.
  for (int n = 0; n < 2; ++n) {
    const size_t comma = base.rfind(',');
    if (comma == std::string::npos) break;
    const std::string word = Lower(base.substr(comma + 1));
    if (word == "telnet") {
      words->telnet = true;
    } else if (word == "utf8" || word == "cp437" || word == "auto") {
      if (charsetNamed) {
        SetError(error, "two character sets in '" + lineName + "'");
        return false;
      }
      charsetNamed = true;
      words->charset = word == "utf8"   ? LineCharset::kUtf8
                       : word == "auto" ? LineCharset::kAuto
                                        : LineCharset::kCp437;
    } else if (word != "raw") {
      SetError(error, "unknown line option '" + base.substr(comma + 1) + "'");
      return false;
    }
    base = base.substr(0, comma);
  }
  // A third word would otherwise stay in the port ("2323,telnet").
  if (const size_t comma = base.rfind(','); comma != std::string::npos) {
    const std::string word = Lower(base.substr(comma + 1));
    if (word == "telnet" || word == "raw" || word == "utf8" || word == "cp437" || word == "auto") {
      SetError(error, "too many words in '" + lineName +
                          "': a line takes at most two (telnet or raw, and a character set)");
      return false;
    }
  }
  words->base = base;
  words->suffix = lineName.substr(base.size());
  return true;
}

std::unique_ptr<LineDevice> OpenLine(const std::string& lineName, std::string* error) {
  LineWords words;
  if (!SplitLineName(lineName, &words, error)) return nullptr;
  std::unique_ptr<LineDevice> line = OpenBase(words.base, error);
  if (line && words.telnet) line = MakeTelnetLine(std::move(line));
  // CP437 is what the line carries anyway: no wrapper, byte for byte as ever.
  if (line && words.charset != LineCharset::kCp437)
    line = MakeCharsetLine(std::move(line), words.charset);
  return line;
}

bool SplitHostPort(const std::string& text, std::string* hostName, std::string* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  *hostName = text.substr(0, colon);
  *port = text.substr(colon + 1);
  if (hostName->size() >= 2 && hostName->front() == '[' && hostName->back() == ']')
    *hostName = hostName->substr(1, hostName->size() - 2);
  if (hostName->empty() || port->empty() || port->size() > 5 ||
      port->find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long n = std::strtol(port->c_str(), nullptr, 10);
  return n >= 1 && n <= 65535;
}

namespace {

long long MonotonicMs() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// One address: a non-blocking connect waited for until `deadlineMs` of the
// monotonic clock. The socket, or -1 with errno set (ETIMEDOUT for the wait).
int ConnectOne(const struct addrinfo& a, long long deadlineMs) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0 && errno != EINPROGRESS) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  for (;;) {
    const long long left = deadlineMs - MonotonicMs();
    if (left <= 0) {
      ::close(fd);
      errno = ETIMEDOUT;
      return -1;
    }
    struct pollfd p {
      fd, POLLOUT, 0
    };
    const int r = ::poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (soError != 0) {
      ::close(fd);
      errno = soError;
      return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }
}

struct LookUpRequest {
  std::string name, service;
  struct addrinfo hints;
  struct gaicb cb;
};
// Name lookups given up on at their deadline: the C library's thread may
// still write into them, so they are never freed.
std::vector<LookUpRequest*> abandonedLookups;

// The addresses of `hostName`, looked up before `deadlineMs`: a resolver
// that never answers must not hold the start-up past the connect limit. The
// lookup runs in the C library's own thread; 0, EAI_AGAIN with nothing found
// when the deadline passed, or another getaddrinfo error.
int LookUp(const std::string& hostName, const std::string& port, long long deadlineMs,
           struct addrinfo** found) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  // An address needs no resolver.
  if (::getaddrinfo(hostName.c_str(), port.c_str(), &hints, found) == 0) return 0;
  hints.ai_flags = AI_NUMERICSERV;
  auto* r = new LookUpRequest{hostName, port, hints, {}};
  r->cb.ar_name = r->name.c_str();
  r->cb.ar_service = r->service.c_str();
  r->cb.ar_request = &r->hints;
  struct gaicb* list[1] = {&r->cb};
  int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (rc != 0) {
    delete r;
    return rc;
  }
  while ((rc = ::gai_error(&r->cb)) == EAI_INPROGRESS) {
    const long long left = deadlineMs - MonotonicMs();
    if (left <= 0) break;
    const struct timespec wait {
      time_t(left / 1000), long(left % 1000) * 1000000
    };
    ::gai_suspend(list, 1, &wait);
  }
  if (rc == EAI_INPROGRESS) {
    if (::gai_cancel(&r->cb) == EAI_CANCELED) {
      delete r;
    } else {
      abandonedLookups.push_back(r);
    }
    *found = nullptr;
    return EAI_AGAIN;
  }
  *found = r->cb.ar_result;
  delete r;
  return rc;
}

}  // namespace

int ConnectTcp(const std::string& hostPort, std::string* error) {
  std::string hostName, port;
  if (!SplitHostPort(hostPort, &hostName, &port)) {
    SetError(error, "'tcp:" + hostPort + "' names no host and port (tcp:HOST:PORT)");
    return -1;
  }
  // One limit for the lookup and the connect together.
  const long long deadline = MonotonicMs() + kTcpConnectTimeoutMs;
  struct addrinfo* found = nullptr;
  const int rc = LookUp(hostName, port, deadline, &found);
  if (rc == EAI_AGAIN && found == nullptr && MonotonicMs() >= deadline) {
    SetError(error, "no answer for host " + hostName + " within " +
                        std::to_string(kTcpConnectTimeoutMs / 1000) + " seconds");
    return -1;
  }
  if (rc != 0 || found == nullptr) {
    SetError(error, "cannot find host " + hostName + ": " + ::gai_strerror(rc));
    return -1;
  }
  int fd = -1;
  int lastError = ECONNREFUSED;
  for (const struct addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ConnectOne(*a, deadline);
    if (fd < 0) lastError = errno;
  }
  ::freeaddrinfo(found);
  if (fd >= 0) return fd;
  if (lastError == ETIMEDOUT) {
    SetError(error, "no connection to " + hostPort + " within " +
                        std::to_string(kTcpConnectTimeoutMs / 1000) + " seconds");
  } else if (lastError == ECONNREFUSED) {
    SetError(error, "connection to " + hostPort + " refused");
  } else {
    SetError(error, "cannot connect to " + hostPort + ": " + std::strerror(lastError));
  }
  return -1;
}

}  // namespace host
