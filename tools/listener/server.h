// SPDX-License-Identifier: BSD-2-Clause
// The accept loop: it owns the listening sockets and the node pool, forks a
// session process per caller, reaps them and removes scratch nodes.
#pragma once

#include <string>
#include <vector>

#include "listener/allow.h"
#include "listener/codes.h"
#include "listener/front.h"
#include "listener/options.h"

namespace listener {

// A listening socket and the front-end of its callers.
struct Endpoint {
  FrontKind front = FrontKind::kTelnet;
  int port = 0;  // 0: any free port (the one chosen is logged)
  int fd = -1;   // a listening socket handed over by the service manager
};

struct ServerPlan {
  Options options;
  std::string velnode;  // the node runner
  std::string dropDir;  // the drop file's directory inside a node
  std::string scratch;  // where scratch node directories are made
  std::vector<Endpoint> endpoints;
  bool checkAllow = false;         // an allow file was given
  std::vector<AllowEntry> allow;   // its entries
  bool checkCodes = false;         // a codes file was given
  std::vector<DoorCode> codes;     // its entries, their drop directories filled in
};

// Serves until SIGINT or SIGTERM; the exit status.
int Serve(const ServerPlan& plan);

}  // namespace listener
