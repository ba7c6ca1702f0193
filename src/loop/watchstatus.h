// SPDX-License-Identifier: BSD-2-Clause
// The door's side of the node's console socket: what a status request is
// told of the call, and the socket started once the session is known.
#pragma once

#include <string>

namespace menu {

// The status reply's lines for this call: caller, menu, minutes left, idle
// seconds, line kind.
std::string WatchStatusLines();
// Starts the console socket for the session's node (nothing without
// VELMORA_WATCH_DIR or a node runner's socket).
void StartNodeWatch();

}  // namespace menu
