// SPDX-License-Identifier: BSD-2-Clause
// velwatch: the sysop's client of a node's console socket. It attaches to
// one node (drawing its console and sending the sysop's keys) or lists every
// node of the watch directory from their status replies.
#pragma once

#include <string>
#include <vector>

namespace velwatch {

struct Options {
  bool list = false;
  bool watchOnly = false;
  std::string dir;     // --dir, else VELMORA_WATCH_DIR
  std::string target;  // NODE or a socket path
};

// False on a usage error.
bool ParseArguments(const std::vector<std::string>& args, Options& o);
// The socket a target names: a path as it is (it holds a '/'), a node
// number as DIR/nodeN.sock; empty when it names neither.
std::string SocketFor(const std::string& target, const std::string& dir);

// One node of the list, from its status reply (empty: no answer).
std::string ListLine(const std::string& socketName, const std::string& reply);
std::string ListHeading();

// The whole program.
int VelwatchMain(int argc, char** argv);

}  // namespace velwatch
