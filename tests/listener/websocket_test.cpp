// SPDX-License-Identifier: BSD-2-Clause
// The WebSocket front's bytes: the request head, the upgrade, the client's
// frames cut anywhere, and the server's frames.
#include "listener/websocket.h"

#include <gtest/gtest.h>

#include "support/escaped.h"

using testsupport::EscapedTail;
static std::string Escaped(const std::string& s) { return EscapedTail(s, s.size()); }

namespace {

using listener::ws::Event;
using listener::ws::FrameParser;
using listener::ws::Opcode;
namespace ws = listener::ws;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += std::string{digits[c >> 4], digits[c & 15]};
  return out;
}

// Events as one line each, so that a table can say what a stream gives.
std::string Describe(const std::vector<Event>& events) {
  std::string out;
  for (const auto& e : events) {
    switch (e.kind) {
      case Event::Kind::kMessage:
        out += (e.text ? "text:" : "binary:") + e.payload;
        break;
      case Event::Kind::kPing:
        out += "ping:" + e.payload;
        break;
      case Event::Kind::kPong:
        out += "pong:" + e.payload;
        break;
      case Event::Kind::kClose:
        out += "close:" + std::to_string(e.code) + ":" + e.payload;
        break;
    }
    out += "|";
  }
  return out;
}

// The events of a stream fed whole; the error code appended when it broke.
std::string Parse(const std::string& stream, size_t limit = ws::kMaxMessage) {
  FrameParser p(limit);
  std::vector<Event> events;
  const bool ok = p.Feed(stream, events);
  std::string out = Describe(events);
  if (!ok) out += "error:" + std::to_string(p.Error());
  return out;
}

std::string Client(Opcode op, const std::string& payload, bool fin = true) {
  return ws::EncodeClientFrame(op, payload, 0x37fa213d, fin);
}

TEST(WebSocketKey, DigestsAndTheAcceptKey) {
  EXPECT_EQ(Hex(ws::Sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(ws::Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Two blocks, and a length that leaves no room for the padding's length.
  EXPECT_EQ(Hex(ws::Sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Hex(ws::Sha1(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  const struct {
    const char* in;
    const char* out;
  } b64[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
             {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : b64) EXPECT_EQ(ws::Base64(c.in), c.out) << c.in;
  // The sample handshake of RFC 6455.
  EXPECT_EQ(ws::AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHead, ParsesWholeHeadsAndRefusesBadOnes) {
  const struct {
    std::string bytes;
    ws::HeadResult result;
    size_t used;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nrest", ws::HeadResult::kDone, 27},
      {"GET / HTTP/1.1\nHost: a\n\n", ws::HeadResult::kDone, 24},
      {"GET / HTTP/1.1\r\nHost: a\r\n", ws::HeadResult::kNeedMore, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", ws::HeadResult::kNeedMore, 0},
      {"", ws::HeadResult::kNeedMore, 0},
      {"GET /\r\n\r\n", ws::HeadResult::kBad, 0},
      {"GET / HTTP/1.1 x\r\n\r\n", ws::HeadResult::kBad, 0},
      {"GET / SIP/2.0\r\n\r\n", ws::HeadResult::kBad, 0},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", ws::HeadResult::kBad, 0},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", ws::HeadResult::kBad, 0},
      {"GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n", ws::HeadResult::kBad, 0},
      {"GET /" + std::string(ws::kMaxHead, 'a'), ws::HeadResult::kTooLong, 0},
      {"GET /" + std::string(ws::kMaxHead, 'a') + " HTTP/1.1\r\n\r\n", ws::HeadResult::kTooLong, 0},
  };
  for (const auto& c : cases) {
    ws::HttpRequest r;
    size_t used = 0;
    EXPECT_EQ(ws::ParseRequestHead(c.bytes, &r, &used), c.result) << Escaped(c.bytes.substr(0, 60));
    EXPECT_EQ(used, c.used) << Escaped(c.bytes.substr(0, 60));
  }
  ws::HttpRequest r;
  size_t used = 0;
  ASSERT_EQ(ws::ParseRequestHead("GET /ws?rows=50&cols=132&x HTTP/1.1\r\nHOST:  node.example \r\n"
                                 "Connection: keep-alive, Upgrade\r\n\r\n",
                                 &r, &used),
            ws::HeadResult::kDone);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.Path(), "/ws");
  EXPECT_EQ(r.Header("host"), "node.example");
  EXPECT_EQ(r.QueryNumber("rows"), 50);
  EXPECT_EQ(r.QueryNumber("cols"), 132);
  EXPECT_EQ(r.QueryNumber("x"), 0);
  EXPECT_EQ(r.QueryNumber("lines"), 0);
  const struct {
    std::string target, name;
  } names[] = {
      {"/ws?name=Ann", "Ann"},
      {"/ws?rows=5&name=Ann+Lee&x=1", "Ann Lee"},
      {"/ws?name=%8EEl%E9na%25", "\x8e" "El\xe9na%"},  // CP437 bytes as sent
      {"/ws?name=%4", ""},
      {"/ws?name=%zz", ""},
      {"/ws?name=", ""},
      {"/ws?rows=1", ""},
  };
  for (const auto& n : names) {
    ASSERT_EQ(ws::ParseRequestHead("GET " + n.target + " HTTP/1.1\r\n\r\n", &r, &used),
              ws::HeadResult::kDone);
    EXPECT_EQ(r.QueryText("name"), n.name) << n.target;
  }
}

ws::HttpRequest Request(const std::string& head) {
  ws::HttpRequest r;
  size_t used = 0;
  EXPECT_EQ(ws::ParseRequestHead(head + "\r\n", &r, &used), ws::HeadResult::kDone) << head;
  return r;
}

TEST(WebSocketUpgrade, ChecksTheRequestAndTheOrigin) {
  const std::string good =
      "Host: 127.0.0.1:8023\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const struct {
    std::string head;
    std::vector<std::string> origins;
    bool wanted;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n", {}, false, 0},
      {"GET /ws HTTP/1.1\r\n" + good + "Origin: http://127.0.0.1:8023\r\n", {}, true, 101},
      {"GET /ws HTTP/1.1\r\n" + good + "Origin: HTTPS://127.0.0.1:8023\r\n", {}, true, 101},
      {"GET /ws HTTP/1.1\r\n" + good, {}, true, 101},  // no browser
      {"GET /ws HTTP/1.1\r\n" + good + "Origin: http://evil.example\r\n", {}, true, 403},
      {"GET /ws HTTP/1.1\r\n" + good + "Origin: http://127.0.0.1:8023.evil\r\n", {}, true, 403},
      {"GET /ws HTTP/1.1\r\n" + good + "Origin: null\r\n", {}, true, 403},
      {"GET /ws HTTP/1.1\r\n" + good + "Origin: https://bbs.example\r\n",
       {"https://bbs.example"},
       true,
       101},
      // Listed origins replace the page's own.
      {"GET /ws HTTP/1.1\r\n" + good + "Origin: http://127.0.0.1:8023\r\n",
       {"https://bbs.example"},
       true,
       403},
      {"POST /ws HTTP/1.1\r\n" + good, {}, true, 400},
      {"GET /ws HTTP/1.0\r\n" + good, {}, true, 400},
      {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
       {},
       true,
       400},
      {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 8\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
       {},
       true,
       426},
      {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: short\r\n",
       {},
       true,
       400},
  };
  for (const auto& c : cases) {
    const ws::Upgrade u = ws::CheckUpgrade(Request(c.head), c.origins);
    EXPECT_EQ(u.wanted, c.wanted) << Escaped(c.head);
    EXPECT_EQ(u.status, c.status) << Escaped(c.head) << " " << u.reason;
  }
  EXPECT_EQ(ws::UpgradeResponse(Request("GET /ws HTTP/1.1\r\n" + good)),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  const std::string refusal = ws::HttpResponse(426, "text/plain", "no");
  EXPECT_EQ(refusal.rfind("HTTP/1.1 426 Upgrade Required\r\n", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
  EXPECT_NE(refusal.find("Content-Length: 2\r\n"), std::string::npos);
}

TEST(WebSocketUpgrade, TakesForwardedForOnlyFromTheProxy) {
  const struct {
    std::string header;
    std::string peer, proxy, address;
  } cases[] = {
      {"X-Forwarded-For: 203.0.113.9", "127.0.0.1", "", "127.0.0.1"},
      {"X-Forwarded-For: 203.0.113.9", "127.0.0.2", "127.0.0.1", "127.0.0.2"},
      {"X-Forwarded-For: 203.0.113.9", "127.0.0.1", "127.0.0.1", "203.0.113.9"},
      // The proxy appends the address it saw; what comes before is the client's word.
      {"X-Forwarded-For: 10.9.9.9, 203.0.113.9", "127.0.0.1", "127.0.0.1", "203.0.113.9"},
      {"X-Forwarded-For: 2001:db8::1", "::1", "::1", "2001:db8::1"},
      {"X-Forwarded-For: <script>", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"X-Other: 1", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws::CallerAddress(Request("GET / HTTP/1.1\r\n" + c.header + "\r\n"), c.peer, c.proxy),
              c.address)
        << c.header << " from " << c.peer;
  }
}

TEST(WebSocketFrames, TheRfcSamples) {
  // A masked single-frame text message and a masked ping, as RFC 6455 shows them.
  EXPECT_EQ(Parse("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"), "text:Hello|");
  EXPECT_EQ(Client(Opcode::kText, "Hello"), "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58");
  EXPECT_EQ(Parse(Client(Opcode::kPing, "Hello")), "ping:Hello|");
  // The server's frames are not masked.
  EXPECT_EQ(ws::EncodeFrame(Opcode::kText, "Hello"), "\x81\x05Hello");
  EXPECT_EQ(ws::EncodeFrame(Opcode::kPong, "Hello"), "\x8a\x05Hello");
  EXPECT_EQ(ws::EncodeFrame(Opcode::kBinary, std::string(256, 'x')).substr(0, 4),
            std::string("\x82\x7e\x01\x00", 4));
  EXPECT_EQ(ws::EncodeFrame(Opcode::kBinary, std::string(65536, 'x')).substr(0, 10),
            std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
  EXPECT_EQ(ws::EncodeClose(1009), "\x88\x02\x03\xf1");
  EXPECT_EQ(ws::EncodeClose(1000, std::string(200, 'r')).size(), 2u + 125u);
}

TEST(WebSocketFrames, StreamsAndTheirEvents) {
  const std::string cp437 = "\xc9\xcd\xbb\xb0\xb1\xb2\xdb";
  const struct {
    std::string name;
    std::string stream;
    std::string events;
    size_t limit = ws::kMaxMessage;
  } cases[] = {
      {"binary bytes stay bytes", Client(Opcode::kBinary, cp437), "binary:" + cp437 + "|"},
      {"empty message", Client(Opcode::kBinary, ""), "binary:|"},
      {"fragments",
       Client(Opcode::kText, "Hel", false) + Client(Opcode::kContinuation, "l", false) +
           Client(Opcode::kContinuation, "o"),
       "text:Hello|"},
      {"control frames between fragments",
       Client(Opcode::kBinary, "ab", false) + Client(Opcode::kPing, "p") +
           Client(Opcode::kPong, "q") + Client(Opcode::kContinuation, "cd"),
       "ping:p|pong:q|binary:abcd|"},
      {"16-bit length", Client(Opcode::kBinary, std::string(300, 'z')),
       "binary:" + std::string(300, 'z') + "|"},
      {"64-bit length", Client(Opcode::kBinary, std::string(70000, 'z')),
       "binary:" + std::string(70000, 'z') + "|", 70000},
      {"exactly the limit", Client(Opcode::kBinary, std::string(ws::kMaxMessage, 'z')),
       "binary:" + std::string(ws::kMaxMessage, 'z') + "|"},
      {"close with a code", Client(Opcode::kClose, std::string("\x03\xe8", 2) + "bye"),
       "close:1000:bye|"},
      {"close without a code", Client(Opcode::kClose, ""), "close:1005:|"},
      {"nothing after a close", Client(Opcode::kClose, "") + Client(Opcode::kText, "x"),
       "close:1005:|"},
      {"one byte past the limit", Client(Opcode::kBinary, std::string(ws::kMaxMessage + 1, 'z')),
       "error:1009"},
      {"fragments past the limit",
       Client(Opcode::kBinary, std::string(40000, 'z'), false) +
           Client(Opcode::kContinuation, std::string(40000, 'z')),
       "error:1009"},
      {"a message before the fault stays",
       Client(Opcode::kText, "ok") + std::string("\x82\x03"
                                                 "abc",
                                                 5),
       "text:ok|error:1002"},
      {"unmasked",
       std::string("\x82\x03"
                   "abc",
                   5),
       "error:1002"},
      {"reserved bit", std::string("\xc2\x80\0\0\0\0", 6), "error:1002"},
      {"unknown opcode", std::string("\x83\x80\0\0\0\0", 6), "error:1002"},
      {"unknown control opcode", std::string("\x8b\x80\0\0\0\0", 6), "error:1002"},
      {"continuation first", Client(Opcode::kContinuation, "x"), "error:1002"},
      {"new message inside a message",
       Client(Opcode::kText, "a", false) + Client(Opcode::kText, "b"), "error:1002"},
      {"fragmented ping", Client(Opcode::kPing, "a", false), "error:1002"},
      {"long ping", Client(Opcode::kPing, std::string(126, 'p')), "error:1002"},
      {"one-byte close", Client(Opcode::kClose, "x"), "error:1002"},
      {"64-bit length with the top bit", std::string("\x82\xff\x80\0\0\0\0\0\0\0\0\0\0\0", 14),
       "error:1002"},
      {"huge length refused before its bytes",
       std::string("\x82\xff\0\0\0\x01\0\0\0\0\0\0\0\0", 14), "error:1009"},
      {"text that is not UTF-8", Client(Opcode::kText, "\xc9\xcd"), "error:1007"},
      {"UTF-8 cut between fragments",
       Client(Opcode::kText, "\xe2\x95", false) + Client(Opcode::kContinuation, "\x94"),
       "text:\xe2\x95\x94|"},
      {"surrogate in text", Client(Opcode::kText, "\xed\xa0\x80"), "error:1007"},
      {"overlong in text", Client(Opcode::kText, "\xc0\xaf"), "error:1007"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.stream, c.limit), c.events) << c.name;
}

TEST(WebSocketFrames, AStreamCutAtAnyByteGivesTheSameEvents) {
  const std::string stream = Client(Opcode::kText, "Hel", false) + Client(Opcode::kPing, "p") +
                             Client(Opcode::kContinuation, "lo") +
                             Client(Opcode::kBinary, std::string(200, '\xdb')) +
                             Client(Opcode::kClose, std::string("\x03\xe9", 2));
  const std::string whole = Parse(stream);
  ASSERT_EQ(whole, "ping:p|text:Hello|binary:" + std::string(200, '\xdb') + "|close:1001:|");
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameParser p;
    std::vector<Event> events;
    ASSERT_TRUE(p.Feed(stream.substr(0, cut), events)) << cut;
    ASSERT_TRUE(p.Feed(stream.substr(cut), events)) << cut;
    ASSERT_EQ(Describe(events), whole) << "cut at " << cut;
  }
  FrameParser p;
  std::vector<Event> events;
  for (char c : stream) ASSERT_TRUE(p.Feed(std::string(1, c), events));
  EXPECT_EQ(Describe(events), whole);
  EXPECT_TRUE(p.Closed());
}

TEST(WebSocketFrames, AnOversizedFrameIsRefusedOnItsHead) {
  // The head alone declares 100 KiB: the error comes before any payload, so
  // none of it is ever held.
  const std::string frame = Client(Opcode::kBinary, std::string(100 * 1024, 'x'));
  FrameParser p;
  std::vector<Event> events;
  EXPECT_FALSE(p.Feed(frame.substr(0, 14), events));
  EXPECT_EQ(p.Error(), ws::kCloseTooBig);
  EXPECT_FALSE(p.Feed(Client(Opcode::kText, "later"), events));
  EXPECT_TRUE(events.empty());
}

}  // namespace
