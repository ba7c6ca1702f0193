// SPDX-License-Identifier: BSD-2-Clause
// The telnet front-end: the caller's client is put in character mode and
// the door reads the connection itself, through its own telnet codec.
#pragma once

#include <string>

#include "listener/front.h"

namespace listener {

// Telnet negotiation that puts the client in character mode (the server
// echoes, go-ahead is suppressed both ways) and asks for its window size,
// which the door's codec reads from the first minute on.
std::string CharacterModeRequest();

extern const FrontEnd kTelnetFront;

}  // namespace listener
