// SPDX-License-Identifier: BSD-2-Clause
// The session process of one caller: the front-end's handshake, the node's
// files, then velnode; it waits for every process of the node to end, or,
// where nothing is left for it to do, becomes velnode.
#pragma once

#include <string>

#include "listener/allow.h"
#include "listener/codes.h"
#include "listener/front.h"
#include "listener/options.h"

namespace listener {

// The exit status of a session that ended before it became velnode; its
// reason is logged already, so the listener adds no "velnode ended" line.
constexpr int kSessionEndedEarly = 125;

struct SessionPlan {
  const Options* options = nullptr;
  std::string velnode;  // the node runner to start
  std::string dropDir;  // the drop file's directory, relative to the node's
  FrontKind front = FrontKind::kTelnet;
  int node = 0;
  std::string dir;  // a scratch node's directory, made and empty; with a home, unused
  Address peer;     // the caller's source address
  const std::vector<AllowEntry>* allow = nullptr;  // null: no allow file
  const std::vector<DoorCode>* codes = nullptr;     // null: no codes file
  bool inPlace = false;  // the session becomes velnode (see RunsInPlace)
};

// Whether a caller of this front-end needs nothing of its session process
// once velnode starts: no relay between the connection and the door's line,
// and no lasting identity whose call is counted at its end. Such a session
// execs velnode itself, and the listener reaps the node and cleans up.
bool RunsInPlace(FrontKind front, const Options& options);

// Runs in the forked child, leader of its own process group; never returns.
[[noreturn]] void RunSession(int sock, const SessionPlan& plan);

}  // namespace listener
