// SPDX-License-Identifier: BSD-2-Clause
#include "listener/front.h"

#include "listener/rlogin_front.h"
#include "listener/telnet_front.h"
#include "listener/ws_front.h"

namespace listener {

// Maps a protocol to its front-end entry. The telnet case leaves the switch instead of returning,
// so it shares the last line with any value outside the enum.
const FrontEnd& Front(FrontKind kind) {
  switch (kind) {
    case FrontKind::kTelnet:
      break;
    case FrontKind::kTelnetLogin:
      return kTelnetLoginFront;
    case FrontKind::kRlogin:
      return kRloginFront;
    case FrontKind::kWebSocket:
      return kWebSocketFront;
  }
  return kTelnetFront;
}

}  // namespace listener
