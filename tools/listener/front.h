// SPDX-License-Identifier: BSD-2-Clause
// A front-end turns a connection's bytes into the caller's line for the door
// and what the caller said of itself. The accept loop (server) and the
// session process (session) are shared; each protocol is a file pair that
// fills one FrontEnd entry.
#pragma once

#include <string>

namespace listener {

enum class FrontKind { kTelnet, kTelnetLogin, kRlogin, kWebSocket };

// What a front-end learnt of a caller before the door starts.
struct Arrival {
  std::string tag, name;  // the identity; an empty name: the listener's own caller
  std::string passCode;   // checked where the allow file's entry holds a secret
  std::string code;       // the door code asked for; empty: the default
  std::string speed;      // as the client gave it; empty: not given
  int rows = 0, cols = 0;  // the caller's screen; 0: not known
};

// The caller's line as the door gets it: VELMORA_LINE is "fd:N" and `words`.
struct DoorLine {
  int fd = -1;
  std::string words;  // ",telnet", or empty for a plain byte stream
};

struct FrontEnd {
  FrontKind kind;
  const char* name;  // for the log and --help: "telnet"
  // In the session process, before the node is filled: greets the caller
  // and reads what it sends first. False ends the call; the caller has then
  // been told why where it could be, and *why says it for the log.
  bool (*open)(int sock, Arrival* who, DoorLine* line, std::string* why);
  // What a caller refused before its handshake gets (all nodes busy): the
  // protocol's framing around one line of text.
  std::string (*refusal)(const std::string& text);
};

const FrontEnd& Front(FrontKind kind);

}  // namespace listener
