// SPDX-License-Identifier: BSD-2-Clause
// The node runner's console socket: it listens for the whole call, hands
// the socket and the attached sysops' clients on to each door start, takes
// them back at a hand-off, and tells the clients which door of the menus
// runs meanwhile.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/watchsock.h"
#include "runner/runner.h"

namespace runner {

class NodeWatch {
 public:
  NodeWatch() = default;
  NodeWatch(const NodeWatch&) = delete;
  NodeWatch& operator=(const NodeWatch&) = delete;
  ~NodeWatch();
  // Listens on VELMORA_WATCH_DIR/nodeN.sock for node `node` (VELMORA_NODE);
  // false (and nothing changes) without the directory or a node number.
  bool Open(const std::string& node, const std::function<void(const std::string&)>& log);
  // Before each door start: the socket, the channel and the clients go to it
  // (a client only between whole messages: one whose last messages do not
  // leave within a moment is let go).
  void BeforeDoor();
  // After it: the clients it handed back.
  void AfterDoor();
  // A door of the menus runs `command`: the clients are told. What a client
  // does not take at once waits for room (Pump), within Outbox's bound.
  void DoorRunning(const std::string& command);
  // Writes what the clients take now; never waits.
  void Pump();
  // The clients with messages still waiting for room.
  std::vector<int> Waiting() const;
  // The call is over while the clients were the runner's.
  void Finish(const std::string& reason);
  // Descriptors of the clients now held (tests).
  size_t Held() const { return clients_.size(); }

 private:
  struct HeldClient {
    int fd;
    bool control;
    host::Outbox out;
    bool gone = false;
  };
  void Tell(const std::string& message);
  // Gives the waiting messages up to `ms` (all clients together).
  void Drain(int ms);
  void Sweep();
  int listen_ = -1;
  std::string path_;  // the socket file, removed when the call is over
  int channel_[2] = {-1, -1};
  std::vector<HeldClient> clients_;
  std::function<void(const std::string&)> log_;
};

// The node's hooks with the console socket's steps around each door start
// and each command of the hand-off batch.
void WatchDoorStarts(NodeHooks& hooks, NodeWatch& watch);

// RunNode with the node's console socket open for the whole call, when
// VELMORA_WATCH_DIR asks for one; plain RunNode otherwise.
int RunWatchedNode(const std::string& door, const std::vector<std::string>& args, NodeHooks hooks,
                   const std::string& node);

}  // namespace runner
