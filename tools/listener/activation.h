// SPDX-License-Identifier: BSD-2-Clause
// Sockets a service manager opened for the listener (systemd's socket
// activation: LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES, descriptors from 3).
#pragma once

#include <string>
#include <vector>

#include "listener/server.h"

namespace listener {

// The endpoints of the inherited sockets: a socket named "rlogin" is an
// RLogin port, any other one `telnet`. None when the variables are absent,
// or meant for another process.
std::vector<Endpoint> InheritedEndpoints(const std::string& pid, const std::string& fds,
                                         const std::string& names, long self, FrontKind telnet);

}  // namespace listener
