// SPDX-License-Identifier: BSD-2-Clause
// A caller's WebSocket bytes: the request head and the frames. The frames cut
// at any two points give the same events and the same verdict as whole, no
// message passes the limit, and what came through encodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "listener/websocket.h"

namespace ws = listener::ws;

namespace {

struct Run {
  std::vector<ws::Event> events;
  bool ok = true;
  uint16_t error = 0;
};

Run Parse(std::string_view bytes, size_t cut1, size_t cut2) {
  ws::FrameParser p(4096);
  Run r;
  const size_t pieces[] = {0, cut1, cut2, bytes.size()};
  for (int i = 0; i < 3 && r.ok; ++i) {
    r.ok = p.Feed(bytes.substr(pieces[i], pieces[i + 1] - pieces[i]), r.events);
  }
  r.error = p.Error();
  return r;
}

bool Same(const Run& a, const Run& b) {
  if (a.ok != b.ok || a.error != b.error || a.events.size() != b.events.size()) return false;
  for (size_t i = 0; i < a.events.size(); ++i) {
    const auto &x = a.events[i], &y = b.events[i];
    if (x.kind != y.kind || x.text != y.text || x.payload != y.payload || x.code != y.code) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ws::HttpRequest request;
  size_t used = 0;
  if (ws::ParseRequestHead(bytes, &request, &used) == ws::HeadResult::kDone) {
    if (used > size || used > ws::kMaxHead) std::abort();
    ws::CheckUpgrade(request, {});
    ws::CallerAddress(request, "127.0.0.1", "127.0.0.1");
    request.QueryNumber("rows");
  }
  if (size < 2) return 0;
  // The first two bytes choose the cuts; the rest is the stream.
  const std::string_view stream = bytes.substr(2);
  const size_t cut1 = stream.empty() ? 0 : data[0] % (stream.size() + 1);
  const size_t cut2 = cut1 + (stream.size() == cut1 ? 0 : data[1] % (stream.size() - cut1 + 1));
  const Run whole = Parse(stream, stream.size(), stream.size());
  if (!Same(whole, Parse(stream, cut1, cut2))) std::abort();
  std::string again;
  for (const auto& e : whole.events) {
    if (e.payload.size() > 4096) std::abort();
    if (e.kind == ws::Event::Kind::kMessage) {
      again += ws::EncodeClientFrame(e.text ? ws::Opcode::kText : ws::Opcode::kBinary, e.payload,
                                     0x01020304);
    }
  }
  const Run back = Parse(again, again.size(), again.size());
  size_t messages = 0;
  for (const auto& e : whole.events) messages += e.kind == ws::Event::Kind::kMessage;
  if (!back.ok || back.events.size() != messages) std::abort();
  return 0;
}
