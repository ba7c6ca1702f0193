// SPDX-License-Identifier: BSD-2-Clause
// The session process of one caller: the front-end's handshake, the node's
// files, then velnode; it waits for every process of the node to end.
#pragma once

#include <string>

#include "listener/front.h"
#include "listener/options.h"

namespace listener {

struct SessionPlan {
  const Options* options = nullptr;
  std::string velnode;  // the node runner to start
  std::string dropDir;  // the drop file's directory, relative to the node's
  FrontKind front = FrontKind::kTelnet;
  int node = 0;
  std::string dir;  // the node directory, made and empty
};

// Runs in the forked child, leader of its own process group; never returns.
[[noreturn]] void RunSession(int sock, const SessionPlan& plan);

}  // namespace listener
