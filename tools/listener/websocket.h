// SPDX-License-Identifier: BSD-2-Clause
// The WebSocket front's bytes (RFC 6455), without sockets: the HTTP request
// head, the upgrade and its accept key, the client's frames parsed as they
// arrive (cut at any byte) and the server's frames encoded. vellisten_main
// owns the descriptors; everything here is a pure function of its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace listener::ws {

// The longest request head taken; a longer one is refused (431).
constexpr size_t kMaxHead = 8192;
// The longest message a caller may send; a longer one closes with 1009.
constexpr size_t kMaxMessage = 64 * 1024;

struct HttpRequest {
  std::string method, target, version;
  // Header names in lower case, values without surrounding blanks, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that (lower-case) name, or empty.
  std::string Header(std::string_view name) const;
  // The path of the target without its query.
  std::string Path() const;
  // A decimal query parameter (rows, cols), or 0 when absent or malformed.
  int QueryNumber(std::string_view name) const;
  // A query parameter's bytes, %XX and + decoded; empty when absent or
  // malformed.
  std::string QueryText(std::string_view name) const;
};

enum class HeadResult { kNeedMore, kDone, kBad, kTooLong };
// Parses a request head ending in an empty line (CR LF or a bare LF).
// kDone sets *request and *used (the bytes of the head, blank line included).
HeadResult ParseRequestHead(std::string_view bytes, HttpRequest* request, size_t* used);

// SHA-1 (20 bytes) and base64 (with padding), for the accept key only.
std::string Sha1(std::string_view data);
std::string Base64(std::string_view data);
// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string AcceptKey(std::string_view key);

struct Upgrade {
  bool wanted = false;  // the request asks for a WebSocket at all
  int status = 0;       // 101 when it may go ahead, else the HTTP status to refuse with
  std::string reason;   // for the refusal's body and the log
};
// Checks an upgrade request. An Origin header must be one of `origins`; with
// none given it must be the page's own (http or https, and the Host header).
// A request without Origin comes from no browser and is let through: the
// check keeps other web sites' pages out, which always send one.
Upgrade CheckUpgrade(const HttpRequest& request, const std::vector<std::string>& origins);
std::string UpgradeResponse(const HttpRequest& request);
// A short complete HTTP response (with Connection: close).
std::string HttpResponse(int status, std::string_view contentType, std::string_view body);

// The caller's address: the peer's, or, when the peer is the configured proxy
// and the request carries X-Forwarded-For, the last address in it (the one
// the proxy added; the ones before it are the client's own word). An entry
// that is not an address leaves the peer's.
std::string CallerAddress(const HttpRequest& request, std::string_view peer,
                          std::string_view proxy);

enum class Opcode : uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

struct Event {
  enum class Kind { kMessage, kPing, kPong, kClose };
  Kind kind = Kind::kMessage;
  bool text = false;     // a text message (its bytes are UTF-8)
  std::string payload;   // the message, ping or pong data, or the close reason
  uint16_t code = 1005;  // a close's status code (1005: none given)
};

// Close codes the server sends.
constexpr uint16_t kCloseNormal = 1000;
constexpr uint16_t kCloseGoingAway = 1001;
constexpr uint16_t kCloseProtocol = 1002;
constexpr uint16_t kCloseBadData = 1007;
constexpr uint16_t kCloseTooBig = 1009;

// The client's frames, fed as they arrive. A frame's payload is unmasked as
// it comes, so nothing is held beyond the message being gathered (at most
// the limit) and one control frame (125 bytes).
class FrameParser {
 public:
  explicit FrameParser(size_t maxMessage = kMaxMessage) : maxMessage_(maxMessage) {}
  // Appends the events of the bytes. False once the stream broke the
  // protocol or the limit; Error() then has the close code to send, and
  // nothing more is parsed. A close event also ends the parsing.
  bool Feed(const uint8_t* data, size_t size, std::vector<Event>& out);
  bool Feed(std::string_view bytes, std::vector<Event>& out) {
    return Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  }
  uint16_t Error() const { return error_; }
  bool Closed() const { return closed_; }

 private:
  enum class State { kHead, kPayload, kDone };
  bool Fail(uint16_t code);
  bool StartFrame();
  bool EndFrame(std::vector<Event>& out);

  size_t maxMessage_;
  State state_ = State::kHead;
  uint8_t head_[14] = {};
  size_t headHave_ = 0;
  // The frame under way.
  Opcode opcode_ = Opcode::kContinuation;
  bool fin_ = false;
  uint8_t mask_[4] = {};
  uint64_t left_ = 0;
  uint64_t at_ = 0;  // payload bytes of the frame seen, for the mask's phase
  // The fragmented message under way, and the control frame under way.
  bool inMessage_ = false;
  bool messageText_ = false;
  std::string message_;
  std::string control_;
  uint16_t error_ = 0;
  bool closed_ = false;
};

// A server frame (never masked), whole.
std::string EncodeFrame(Opcode opcode, std::string_view payload, bool fin = true);
// A close frame with a status code and a reason (cut to fit 125 bytes).
std::string EncodeClose(uint16_t code, std::string_view reason = {});
// A client frame, masked with `mask`: for tests, fuzzing and the benchmark's
// client.
std::string EncodeClientFrame(Opcode opcode, std::string_view payload, uint32_t mask,
                              bool fin = true);

}  // namespace listener::ws
