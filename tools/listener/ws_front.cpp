// SPDX-License-Identifier: BSD-2-Clause
#include "listener/ws_front.h"

#include "listener/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "listener/fdio.h"
#include "listener/report.h"

namespace listener {

namespace {

using Clock = std::chrono::steady_clock;

// The browser is pinged this often, so that proxies keep an idle call; one
// that answered nothing for kCallerSilentFor is gone.
constexpr auto kPingEvery = std::chrono::seconds(30);
constexpr auto kHeadWait = std::chrono::seconds(10);
// A caller's name as a BBS's user record holds it.
constexpr size_t kMaxCallerName = 30;

// The page's files, and nothing else: no path from the request reaches the
// file system.
struct PageFile {
  const char* path;
  const char* file;
  const char* type;
};
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/velmora.js", "velmora.js", "text/javascript; charset=utf-8"},
    {"/cp437.js", "cp437.js", "text/javascript; charset=utf-8"},
    {"/velmora.css", "velmora.css", "text/css; charset=utf-8"},
    {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
    {"/addon-fit.js", "addon-fit.js", "text/javascript; charset=utf-8"},
    {"/font.ttf", "font.ttf", "font/ttf"},
};

std::string PeerAddress(int sock) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
  return AddressText(AddressOf(addr));
}

// Reads the request head and nothing after it (a call's frames stay on the
// socket for the relay); false when it never came whole.
bool ReadHead(int sock, ws::HttpRequest* request, ws::HeadResult* result) {
  const auto deadline = Clock::now() + kHeadWait;
  std::string bytes;
  char c = 0;
  for (;;) {
    size_t used = 0;
    *result = ws::ParseRequestHead(bytes, request, &used);
    if (*result != ws::HeadResult::kNeedMore) return *result == ws::HeadResult::kDone;
    if (bytes.empty()) {
      // A browser sends its head in one piece: seen whole, it is taken at once.
      pollfd p{sock, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left > 0 && poll(&p, 1, static_cast<int>(left)) > 0) {
        std::string peek(ws::kMaxHead, '\0');
        const ssize_t n = recv(sock, peek.data(), peek.size(), MSG_PEEK | MSG_DONTWAIT);
        peek.resize(n > 0 ? size_t(n) : 0);
        if (ws::ParseRequestHead(peek, request, &used) == ws::HeadResult::kDone &&
            recv(sock, peek.data(), used, MSG_WAITALL) == static_cast<ssize_t>(used)) {
          *result = ws::HeadResult::kDone;
          return true;
        }
      }
    }
    // Otherwise byte by byte, up to the blank line.
    const long n = ReadBefore(sock, &c, 1, deadline);
    if (n <= 0) return false;
    bytes += c;
  }
}

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *bytes = all.str();
  return !in.bad();
}

std::string PageResponse(const ws::HttpRequest& request, const Options& options) {
  if (request.method != "GET") return ws::HttpResponse(405, "text/plain", "GET only\n");
  for (const PageFile& f : kPageFiles) {
    if (request.Path() != f.path) continue;
    std::string body;
    if (!ReadFile(options.webDir + "/" + f.file, &body)) {
      Report(std::string("the terminal page has no ") + f.file + " in " + options.webDir);
      return ws::HttpResponse(404, "text/plain", "not installed\n");
    }
    return ws::HttpResponse(200, f.type, body);
  }
  return ws::HttpResponse(404, "text/plain", "not found\n");
}

bool CallerNameFits(const std::string& name) {
  if (name.empty() || name.size() > kMaxCallerName || name.front() == ' ' || name.back() == ' ') {
    return false;
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

uint16_t EchoedCloseCode(uint16_t code) {
  const bool sendable = code >= 1000 && code <= 4999 && code != 1004 && code != 1005 &&
                        code != 1006 && code != 1015 && (code < 1016 || code >= 3000);
  return sendable ? code : ws::kCloseNormal;
}

// After our close: lets the browser's close arrive before the socket goes,
// so that the frame is not lost to a reset.
void Linger(int sock) {
  shutdown(sock, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  char buf[4096];
  while (ReadBefore(sock, buf, sizeof buf, deadline) > 0) {
  }
}

// The relay: the browser's frames to the door's line, the door's bytes to
// frames. It sleeps in poll until one side has bytes or a ping is due.
[[noreturn]] void Relay(int sock, int door) {
  LimitCallerWrites(sock);
  ws::FrameParser parser;
  std::vector<ws::Event> events;
  std::string buf(16384, '\0');
  auto nextPing = Clock::now() + kPingEvery;
  auto heard = Clock::now();
  for (;;) {
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(nextPing - Clock::now()).count();
    pollfd fds[2] = {{sock, POLLIN, 0}, {door, POLLIN, 0}};
    const int ready = poll(fds, 2, wait > 0 ? static_cast<int>(wait) + 1 : 0);
    if (ready < 0 && errno != EINTR) break;
    const auto now = Clock::now();
    if (now >= nextPing) {
      if (now - heard >= kCallerSilentFor) {
        WriteAll(sock, ws::EncodeClose(ws::kCloseGoingAway, "no answer"));
        break;
      }
      if (!WriteAll(sock, ws::EncodeFrame(ws::Opcode::kPing, ""))) break;
      nextPing = now + kPingEvery;
    }
    if (ready <= 0) continue;
    if (fds[1].revents) {
      const ssize_t n = read(door, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The door hung up: the call ended.
        WriteAll(sock, ws::EncodeClose(ws::kCloseNormal, "the call ended"));
        Linger(sock);
        break;
      }
      if (!WriteAll(sock, ws::EncodeFrame(ws::Opcode::kBinary,
                                          std::string_view(buf.data(), size_t(n))))) {
        break;
      }
    }
    if (fds[0].revents) {
      const ssize_t n = read(sock, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the tab closed without a word
      heard = now;
      events.clear();
      const bool ok = parser.Feed(std::string_view(buf.data(), size_t(n)), events);
      bool done = false;
      for (const ws::Event& e : events) {
        if (e.kind == ws::Event::Kind::kMessage) {
          if (!WriteAll(door, e.payload)) done = true;
        } else if (e.kind == ws::Event::Kind::kPing) {
          WriteAll(sock, ws::EncodeFrame(ws::Opcode::kPong, e.payload));
        } else if (e.kind == ws::Event::Kind::kClose) {
          WriteAll(sock, ws::EncodeClose(EchoedCloseCode(e.code)));
          Linger(sock);
          done = true;
        }
      }
      if (!ok) {
        WriteAll(sock, ws::EncodeClose(parser.Error(), parser.Error() == ws::kCloseTooBig
                                                           ? "message too big"
                                                           : "protocol error"));
        Linger(sock);
        done = true;
      }
      if (done) break;
    }
  }
  // The door's end closes with us: to the door that is the caller hanging up.
  close(door);
  close(sock);
  _exit(0);
}

const Options* gOptions = nullptr;

bool WsOpen(int sock, Arrival* who, DoorLine* line, std::string* why) {
  const Options& options = *gOptions;
  ws::HttpRequest request;
  ws::HeadResult result;
  if (!ReadHead(sock, &request, &result)) {
    *why = "the web caller sent no request";
    return false;
  }
  const ws::Upgrade up = ws::CheckUpgrade(request, options.wsOrigins);
  const std::string address = ws::CallerAddress(request, PeerAddress(sock), options.wsProxy);
  if (up.status != 101) {
    WriteAll(sock, ws::HttpResponse(up.status ? up.status : 400, "text/plain", up.reason + "\n"));
    *why = "web caller from " + address + " refused: " + (up.wanted ? up.reason : "not a call");
    return false;
  }
  // One caller per tab, by name: a web caller is no guest. The page sends the
  // name in CP437, as the drop file holds it.
  const std::string name = request.QueryText("name");
  if (!CallerNameFits(name)) {
    WriteAll(sock, ws::HttpResponse(400, "text/plain", "a caller's name is needed\n"));
    *why = "web caller from " + address + " refused: no name, or a name that does not fit";
    return false;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    WriteAll(sock, ws::HttpResponse(503, "text/plain", "no line for the door\n"));
    *why = "cannot make the web caller's line";
    return false;
  }
  if (!WriteAll(sock, ws::UpgradeResponse(request))) {
    *why = "the web caller left before the upgrade";
    return false;
  }
  const pid_t relay = fork();
  if (relay < 0) {
    WriteAll(sock, ws::EncodeClose(1011, "cannot start the call"));
    *why = "cannot start the web caller's relay";
    return false;
  }
  if (relay == 0) {
    close(pair[0]);
    Relay(sock, pair[1]);
  }
  close(pair[1]);
  // Without an allow file every web caller is WEB; with one, the entry that
  // lets the address call names the tag.
  who->tag = options.allowFile.empty() ? kWebTag : "";
  who->name = name;
  const int rows = request.QueryNumber("rows"), cols = request.QueryNumber("cols");
  if (rows >= 1 && rows <= 255) who->rows = rows;
  if (cols >= 1 && cols <= 255) who->cols = cols;
  Report("web caller from " + address + " (" +
         (who->tag.empty() ? "tag from the allow file" : who->tag) + "), " +
         (who->rows ? std::to_string(who->rows) + " rows" : "rows unknown"));
  line->fd = pair[0];
  line->words = "";
  return true;
}

std::string WsRefusal(const std::string& text) {
  return ws::HttpResponse(503, "text/plain", text + "\n");
}

}  // namespace

void UseWebOptions(const Options& options) { gOptions = &options; }

WebRequest PeekWebRequest(int sock, ws::HttpRequest* request, size_t* used) {
  std::string buf(ws::kMaxHead, '\0');
  const ssize_t n = recv(sock, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return WebRequest::kIncomplete;
  }
  if (n <= 0) return WebRequest::kGone;
  buf.resize(static_cast<size_t>(n));
  switch (ws::ParseRequestHead(buf, request, used)) {
    case ws::HeadResult::kNeedMore:
      return WebRequest::kIncomplete;
    case ws::HeadResult::kDone:
      return ws::CheckUpgrade(*request, {}).wanted ? WebRequest::kCall : WebRequest::kPage;
    default:
      return WebRequest::kBad;
  }
}

void ServeWebPage(int sock, const Options& options) {
  // A browser that stops reading holds this process no longer than this.
  timeval limit{10, 0};
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ws::HttpRequest request;
  ws::HeadResult result;
  if (ReadHead(sock, &request, &result)) {
    WriteAll(sock, PageResponse(request, options));
  } else if (result == ws::HeadResult::kTooLong) {
    WriteAll(sock, ws::HttpResponse(431, "text/plain", "request head too long\n"));
  } else if (result == ws::HeadResult::kBad) {
    WriteAll(sock, ws::HttpResponse(400, "text/plain", "bad request\n"));
  }
  Linger(sock);
  _exit(0);
}

std::string WebRefusal(const ws::HttpRequest& request, const Options& options,
                       const std::string& text) {
  if (ws::CheckUpgrade(request, options.wsOrigins).status != 101) return WsRefusal(text);
  // 1013: try again later.
  return ws::UpgradeResponse(request) + ws::EncodeFrame(ws::Opcode::kBinary, text + "\r\n") +
         ws::EncodeClose(1013, text);
}

const FrontEnd kWebSocketFront = {FrontKind::kWebSocket, "websocket", WsOpen, WsRefusal};

}  // namespace listener
