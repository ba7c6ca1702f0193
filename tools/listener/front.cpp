// SPDX-License-Identifier: BSD-2-Clause
#include "listener/front.h"

#include "listener/telnet_front.h"

namespace listener {

const FrontEnd& Front(FrontKind kind) {
  switch (kind) {
    case FrontKind::kTelnet:
      break;
  }
  return kTelnetFront;
}

}  // namespace listener
