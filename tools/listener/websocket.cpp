// SPDX-License-Identifier: BSD-2-Clause
#include "listener/websocket.h"

#include <array>
#include <cctype>
#include <cstring>

namespace listener::ws {

namespace {

// Turns bytes into HTTP requests and WebSocket events, and answers into bytes, without touching a
// socket. ParseRequestHead yields an HttpRequest, CheckUpgrade judges it, and UpgradeResponse or
// HttpResponse words the reply. After an upgrade, FrameParser::Feed takes the bytes that follow
// the head, in pieces of any size, and appends events to the list it is given. The parser keeps
// its place between calls until an error or a close frame ends it for good. The Encode functions
// build frames, unmasked for the server's side and masked for a client's.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value holds a token (case-insensitive),
// as "Connection: keep-alive, Upgrade" does.
bool HasToken(std::string_view value, std::string_view token) {
  const std::string want = Lower(token);
  while (!value.empty()) {
    const size_t comma = value.find(',');
    // Whole elements are compared, so "upgrade" is not found in "upgrade-insecure". Without a
    // comma, substr takes all that is left.
    if (Lower(Trim(value.substr(0, comma))) == want) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    // strchr also matches the terminating NUL, but a zero byte is already refused by the first
    // test.
    if (c <= ' ' || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  return true;
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // C0h and C1h are left out above because they could only begin overlong forms. The mask
      // keeps the lead byte's payload bits.
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the character's last byte, so a sequence cut off by the end of the
    // text is refused before it is read.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 2h to 82h to 20ACh.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and past U+10FFFF.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Tests the shape only: hex digits, dots and colons, with at least one separator. "cafe" is all
// hex digits but fails for want of a dot or colon.
bool LooksLikeAddress(std::string_view s) {
  if (s.empty() || s.size() > 45) return false;
  bool colon = false, dot = false;
  for (unsigned char c : s) {
    if (c == ':') {
      colon = true;
    } else if (c == '.') {
      dot = true;
    } else if (!std::isxdigit(c)) {
      return false;
    }
  }
  return colon || dot;
}

// n must be 1 to 31, since a shift by 32 is undefined; Sha1 uses 1, 5 and 30.
uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The match is exact and ParseRequestHead stores names in lower case, so `name` must be given
    // in lower case. Of repeated headers the first is returned, and an absent one reads as empty.
    if (key == name) return value;
  }
  return {};
}

// Without a '?' find gives npos, and the whole target is the path.
std::string HttpRequest::Path() const { return target.substr(0, target.find('?')); }

namespace {

// The raw value of a query parameter; false when absent.
bool QueryValue(const std::string& target, std::string_view name, std::string_view* value) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return false;
  std::string_view query = std::string_view(target).substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    // The first match wins, and a parameter without '=' counts as absent. The value is a view into
    // `target`, valid only while that string lives unchanged.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      *value = pair.substr(eq + 1);
      return true;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int HttpRequest::QueryNumber(std::string_view name) const {
  std::string_view digits;
  // Four digits at most keep the result within 9999. Absent, empty, longer or non-numeric values
  // all give 0, so a caller cannot tell them from a real 0.
  if (!QueryValue(target, name, &digits) || digits.empty() || digits.size() > 4) return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Undoes form encoding: "a+b%21" becomes "a b!". One malformed escape, such as "%4" at the end,
// empties the whole result. Decoded bytes can be control characters or not be UTF-8, as nothing
// here filters them.
std::string HttpRequest::QueryText(std::string_view name) const {
  std::string_view raw;
  if (!QueryValue(target, name, &raw)) return {};
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      out += ' ';
    } else if (raw[i] != '%') {
      out += raw[i];
    } else if (i + 2 < raw.size() && HexDigit(raw[i + 1]) >= 0 && HexDigit(raw[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(raw[i + 1]) * 16 + HexDigit(raw[i + 2]));
      // Skips the two hex digits; the loop's own step passes the '%'.
      i += 2;
    } else {
      return {};
    }
  }
  return out;
}

// Call it again with all the bytes so far while it returns kNeedMore; it keeps nothing between
// calls. `request` and `used` are written only on kDone, and `used` then counts the head with its
// blank line, so any bytes after it belong to what follows.
HeadResult ParseRequestHead(std::string_view bytes, HttpRequest* request, size_t* used) {
  size_t end = std::string_view::npos, endLen = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      end = i, endLen = 2;
      break;
    }
    // Accepts a blank line ended by LF or CR LF. For "GET / HTTP/1.1" and two CR LFs, end is 15
    // and endLen 3, so used becomes 18.
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
      end = i, endLen = 3;
      break;
    }
  }
  if (end == std::string_view::npos) {
    // Without this limit a caller who never sends the blank line would be read for ever.
    return bytes.size() >= kMaxHead ? HeadResult::kTooLong : HeadResult::kNeedMore;
  }
  if (end + endLen > kMaxHead) return HeadResult::kTooLong;
  HttpRequest req;
  // Keeps the last line's LF, so each line in the loop below ends with one.
  std::string_view head = bytes.substr(0, end + 1);
  bool first = true;
  while (!head.empty()) {
    const size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (unsigned char c : line) {
      // One CR before the LF is already stripped; any other CR, or a NUL, makes the head bad.
      if (c < ' ' && c != '\t') return HeadResult::kBad;
    }
    if (first) {
      first = false;
      const size_t a = line.find(' ');
      const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      // The request line must hold exactly two spaces. A missing first space makes b npos too, so
      // both cases end here.
      if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) {
        return HeadResult::kBad;
      }
      req.method = line.substr(0, a);
      req.target = line.substr(a + 1, b - a - 1);
      req.version = line.substr(b + 1);
      if (!IsToken(req.method) || req.target.empty() || req.version.rfind("HTTP/1.", 0) != 0) {
        return HeadResult::kBad;
      }
      continue;
    }
    const size_t colon = line.find(':');
    // The token test also refuses an empty name, a space before the colon and a folded line that
    // starts with a blank.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      return HeadResult::kBad;
    }
    req.headers.emplace_back(Lower(line.substr(0, colon)),
                             std::string(Trim(line.substr(colon + 1))));
  }
  *request = std::move(req);
  *used = end + endLen;
  return HeadResult::kDone;
}

// SHA-1, returned as 20 raw bytes rather than hex. It is here for the WebSocket handshake, where
// the protocol prescribes it.
std::string Sha1(std::string_view data) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string msg(data);
  const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  // Padding is one 80h byte, zeros up to 56 modulo 64, then the bit count in eight big-endian
  // bytes. AcceptKey's 24 + 36 = 60 bytes grow to 61, then 120, then 128: two blocks.
  msg += '\x80';
  while (msg.size() % 64 != 56) msg += '\0';
  for (int i = 7; i >= 0; --i) msg += static_cast<char>(bits >> (i * 8));
  for (size_t block = 0; block < msg.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + block + i * 4);
      w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    // The 16 message words are stretched to 80, one for each round below.
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6;
      }
      const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      e = d, d = c, c = Rotl(b, 30), b = a, a = t;
    }
    // The block's result is added to the running state, which the next block starts from; unsigned
    // addition wraps modulo 2^32 as the algorithm needs.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::string out;
  for (uint32_t v : h) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>(v >> (i * 8));
  }
  return out;
}

std::string Base64(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    // Three bytes make 24 bits, read out as four 6-bit indexes. Missing bytes count as zero and
    // their characters become '=': a 20-byte digest gives 28 characters ending in one '='.
    uint32_t v = uint32_t(static_cast<unsigned char>(data[i])) << 16;
    if (i + 1 < data.size()) v |= uint32_t(static_cast<unsigned char>(data[i + 1])) << 8;
    if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string AcceptKey(std::string_view key) {
  // The key goes in as the text received, not decoded; the fixed string is the one the WebSocket
  // protocol defines.
  return Base64(Sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

Upgrade CheckUpgrade(const HttpRequest& request, const std::vector<std::string>& origins) {
  Upgrade u;
  u.wanted = HasToken(request.Header("upgrade"), "websocket");
  // Not a refusal: the request is ordinary HTTP, and the caller must look at `wanted` before
  // `status`.
  if (!u.wanted) return u;
  auto refuse = [&](int status, const char* reason) {
    u.status = status;
    u.reason = reason;
    return u;
  };
  if (request.method != "GET" || request.version == "HTTP/1.0") {
    return refuse(400, "a WebSocket opens with GET over HTTP/1.1");
  }
  if (!HasToken(request.Header("connection"), "upgrade")) {
    return refuse(400, "Connection: Upgrade is missing");
  }
  if (request.Header("sec-websocket-version") != "13") {
    return refuse(426, "only WebSocket version 13 is spoken");
  }
  // The key is 16 random bytes in base64: 24 characters.
  const std::string key = request.Header("sec-websocket-key");
  // Sixteen bytes encode to 24 characters ending in "==". Only the length and this ending are
  // checked, not the characters between.
  if (key.size() != 24 || key.substr(22) != "==") return refuse(400, "bad Sec-WebSocket-Key");
  const std::string origin = request.Header("origin");
  if (!origin.empty()) {
    bool allowed = false;
    // With no list configured, the page must come from the host the request names, port included;
    // a list replaces that rule instead of adding to it. A request without an Origin header skips
    // the check.
    if (origins.empty()) {
      const std::string host = Lower(request.Header("host"));
      const std::string o = Lower(origin);
      allowed = !host.empty() && (o == "http://" + host || o == "https://" + host);
    } else {
      for (const auto& o : origins) allowed = allowed || Lower(o) == Lower(origin);
    }
    if (!allowed) return refuse(403, "origin not allowed");
  }
  u.status = 101;
  return u;
}

// Checks nothing itself: send it only after CheckUpgrade gave status 101.
std::string UpgradeResponse(const HttpRequest& request) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         AcceptKey(request.Header("sec-websocket-key")) + "\r\n\r\n";
}

std::string HttpResponse(int status, std::string_view contentType, std::string_view body) {
  struct Reason {
    int status;
    const char* text;
  };
  static constexpr Reason kReasons[] = {
      {200, "OK"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {426, "Upgrade Required"},
      {431, "Request Header Fields Too Large"},
      {503, "Service Unavailable"},
  };
  // A status missing from the table still gets a valid status line, with this text.
  const char* text = "Error";
  for (const auto& r : kReasons) {
    if (r.status == status) text = r.text;
  }
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\n";
  out += "Content-Type: " + std::string(contentType) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Tells a client refused for its version which one to use.
  if (status == 426) out += "Sec-WebSocket-Version: 13\r\n";
  out += "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string CallerAddress(const HttpRequest& request, std::string_view peer,
                          std::string_view proxy) {
  // The header is believed only when the connection comes from the configured proxy, because a
  // direct caller could write anything into it.
  if (proxy.empty() || peer != proxy) return std::string(peer);
  const std::string forwarded = request.Header("x-forwarded-for");
  if (forwarded.empty()) return std::string(peer);
  // A proxy appends the address it saw, so the last entry is the proxy's own word, while earlier
  // ones may come from the caller: "a, b" gives b. If it does not look like an address, the peer's
  // is used.
  const size_t comma = forwarded.rfind(',');
  const std::string_view last =
      Trim(std::string_view(forwarded).substr(comma == std::string::npos ? 0 : comma + 1));
  return LooksLikeAddress(last) ? std::string(last) : std::string(peer);
}

// Ends parsing for good and drops what was held. `code` must not be 0, since Feed reads a zero
// error_ as success. It returns false so that callers can return its result directly.
bool FrameParser::Fail(uint16_t code) {
  error_ = code;
  state_ = State::kDone;
  message_.clear();
  control_.clear();
  return false;
}

// The head is whole: checks it and sets up the payload.
bool FrameParser::StartFrame() {
  const uint8_t b0 = head_[0], b1 = head_[1];
  fin_ = b0 & 0x80;
  opcode_ = static_cast<Opcode>(b0 & 0x0F);
  if (b0 & 0x70) return Fail(kCloseProtocol);     // no extension was agreed
  if (!(b1 & 0x80)) return Fail(kCloseProtocol);  // a client always masks
  uint64_t len = b1 & 0x7F;
  size_t at = 2;
  // Lengths up to 125 stand in the second byte itself; 126 announces two more length bytes and 127
  // eight, both big-endian. `at` ends up where the mask begins.
  if (len == 126) {
    len = uint64_t(head_[2]) << 8 | head_[3];
    at = 4;
  } else if (len == 127) {
    len = 0;
    for (int i = 0; i < 8; ++i) len = len << 8 | head_[2 + i];
    if (len >> 63) return Fail(kCloseProtocol);
    at = 10;
  }
  std::memcpy(mask_, head_ + at, 4);
  left_ = len;
  at_ = 0;
  switch (opcode_) {
    case Opcode::kClose:
    case Opcode::kPing:
    case Opcode::kPong:
      // Control frames may not be split and hold at most 125 bytes. They collect in control_, so a
      // ping between two fragments leaves the message in message_ untouched.
      if (!fin_ || len > 125) return Fail(kCloseProtocol);
      control_.clear();
      break;
    case Opcode::kText:
    case Opcode::kBinary:
      // A new message may not start before the last one's final fragment; a continuation, in turn,
      // needs one under way.
      if (inMessage_) return Fail(kCloseProtocol);
      inMessage_ = true;
      messageText_ = opcode_ == Opcode::kText;
      message_.clear();
      [[fallthrough]];
    case Opcode::kContinuation:
      if (!inMessage_) return Fail(kCloseProtocol);
      // Refused on the frame's declared length, before any of it is held.
      if (len > maxMessage_ - message_.size()) return Fail(kCloseTooBig);
      message_.reserve(message_.size() + len);
      break;
    default:
      return Fail(kCloseProtocol);
  }
  state_ = State::kPayload;
  return true;
}

bool FrameParser::EndFrame(std::vector<Event>& out) {
  // Set first so the next frame can follow; a close frame or a failure below overrides it with
  // kDone.
  state_ = State::kHead;
  headHave_ = 0;
  Event e;
  switch (opcode_) {
    case Opcode::kPing:
    case Opcode::kPong:
      e.kind = opcode_ == Opcode::kPing ? Event::Kind::kPing : Event::Kind::kPong;
      e.payload = std::move(control_);
      out.push_back(std::move(e));
      return true;
    case Opcode::kClose:
      // A close payload is empty or starts with a two-byte code, so a single byte is an error. The
      // bytes 03 E8 give code 1000, and what follows is the reason.
      if (control_.size() == 1) return Fail(kCloseProtocol);
      e.kind = Event::Kind::kClose;
      if (control_.size() >= 2) {
        e.code = uint16_t(uint8_t(control_[0]) << 8 | uint8_t(control_[1]));
        e.payload = control_.substr(2);
      }
      closed_ = true;
      state_ = State::kDone;
      out.push_back(std::move(e));
      return true;
    default:
      // More fragments follow: message_ and inMessage_ stay as they are, and no event is made yet.
      if (!fin_) return true;
      // Checked on the whole message, because a fragment may end in the middle of a character.
      if (messageText_ && !ValidUtf8(message_)) return Fail(kCloseBadData);
      e.kind = Event::Kind::kMessage;
      e.text = messageText_;
      e.payload = std::move(message_);
      // A moved-from string has no specified content, so it is emptied explicitly.
      message_.clear();
      inMessage_ = false;
      out.push_back(std::move(e));
      return true;
  }
}

// Returns false once the stream has failed, with the reason in error_. Events added before the
// failure stay in `out`. After a close frame the remaining bytes are ignored and the result is
// true.
bool FrameParser::Feed(const uint8_t* data, size_t size, std::vector<Event>& out) {
  size_t i = 0;
  while (state_ != State::kDone) {
    if (state_ == State::kHead) {
      if (i == size) return true;
      head_[headHave_++] = data[i++];
      if (headHave_ < 2) continue;
      const uint8_t len7 = head_[1] & 0x7F;
      // The head is 2 bytes, plus 0, 2 or 8 for the length, plus 4 for the mask: 6 to 14 for a
      // masked frame. Without the mask bit no mask is waited for, and StartFrame refuses the frame
      // at once.
      const size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head_[1] & 0x80) ? 4 : 0);
      if (headHave_ < need) continue;
      if (!StartFrame()) return false;
    }
    const bool control = static_cast<uint8_t>(opcode_) & 0x8;
    std::string& into = control ? control_ : message_;
    // Input may have run out here. A frame with an empty payload then still ends now, with take
    // and left_ both 0, instead of waiting for the next call.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, size - i));
    for (size_t k = 0; k < take; ++k, ++at_) {
      // at_ counts from the frame's start, not the call's, so the four mask bytes stay in step
      // when a payload arrives in pieces.
      into += static_cast<char>(data[i + k] ^ mask_[at_ & 3]);
    }
    i += take;
    left_ -= take;
    if (left_ > 0) return true;
    if (!EndFrame(out)) return false;
  }
  return error_ == 0;
}

namespace {

std::string FrameHead(Opcode opcode, size_t len, bool fin, bool masked) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | static_cast<uint8_t>(opcode));
  const char maskBit = masked ? char(0x80) : 0;
  // Uses the shortest length form: 300 becomes 126 followed by 01 2C.
  if (len < 126) {
    out += static_cast<char>(maskBit | char(len));
  } else if (len <= 0xFFFF) {
    out += static_cast<char>(maskBit | 126);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(len);
  } else {
    out += static_cast<char>(maskBit | 127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>(static_cast<uint64_t>(len) >> (i * 8));
  }
  return out;
}

}  // namespace

std::string EncodeFrame(Opcode opcode, std::string_view payload, bool fin) {
  std::string out = FrameHead(opcode, payload.size(), fin, false);
  out += payload;
  return out;
}

std::string EncodeClose(uint16_t code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code);
  // A control frame holds 125 bytes and the code takes two, so the reason is cut at 123.
  payload += reason.substr(0, 123);
  return EncodeFrame(Opcode::kClose, payload);
}

// The client's side of the protocol: FrameParser undoes this masking with the same XOR. The mask
// is sent high byte first, and the payload must use that order too.
std::string EncodeClientFrame(Opcode opcode, std::string_view payload, uint32_t mask, bool fin) {
  std::string out = FrameHead(opcode, payload.size(), fin, true);
  const uint8_t m[4] = {uint8_t(mask >> 24), uint8_t(mask >> 16), uint8_t(mask >> 8),
                        uint8_t(mask)};
  out.append(reinterpret_cast<const char*>(m), 4);
  for (size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ m[i & 3]);
  return out;
}

}  // namespace listener::ws
