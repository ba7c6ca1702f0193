// SPDX-License-Identifier: BSD-2-Clause
// The WebSocket front-end: a caller in a web browser. One port serves the
// terminal page (a short fixed list of files, by plain GET) and the calls
// (an upgrade to a WebSocket). For a call the door gets an ordinary byte
// line, one end of a socket pair; a relay process turns the other end's
// bytes into frames and back, and pings the browser every 30 seconds.
#pragma once

#include <string>

#include "listener/front.h"
#include "listener/options.h"
#include "listener/websocket.h"

namespace listener {

// The caller's tag when the browser named none.
constexpr const char* kWebTag = "WEB";

// What the accept loop learns from a connection's first bytes, read without
// taking them, so that only a call takes a node.
enum class WebRequest { kIncomplete, kPage, kCall, kBad, kGone };
// *used: the bytes of the head, once it is whole.
WebRequest PeekWebRequest(int sock, ws::HttpRequest* request, size_t* used);

// In a process of its own, without a node: answers one page request (or a
// bad one) and ends.
[[noreturn]] void ServeWebPage(int sock, const Options& options);

// What a call refused before it has a node gets: the upgrade, a line of
// text the page shows, and a close ("try again later"); an HTTP refusal
// when the upgrade itself is refused.
std::string WebRefusal(const ws::HttpRequest& request, const Options& options,
                       const std::string& text);

// The options the front's calls follow (origins, proxy, page directory), set
// once before the accept loop starts; the session processes inherit them.
void UseWebOptions(const Options& options);

extern const FrontEnd kWebSocketFront;

}  // namespace listener
