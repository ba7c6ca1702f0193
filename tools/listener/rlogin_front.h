// SPDX-License-Identifier: BSD-2-Clause
// The RLogin front-end: the header read within a deadline, the NUL
// acknowledgement before anything else, and a relay that takes the
// window-size messages out of the caller's stream. No telnet byte is ever
// sent: the door gets a plain byte stream.
#pragma once

#include "listener/front.h"

namespace listener {

extern const FrontEnd kRloginFront;

}  // namespace listener
