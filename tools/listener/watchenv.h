// SPDX-License-Identifier: BSD-2-Clause
// The sysop's view of the listener's nodes: each node's console socket in
// the watch directory, and a local console per node, never one terminal
// that every node would draw on at once.
#pragma once

#include <string>

namespace listener {

// True when a VELMORA_CONSOLE value names one terminal for every node: no
// %N for the node number in it and not a directory of per-node entries.
bool SharedConsole(const std::string& value, bool isDirectory);

// In a node's process before velnode starts: VELMORA_WATCH_DIR set to
// `watchDir` (when given), and a VELMORA_CONSOLE that would be shared by
// all nodes taken away.
void NodeWatchEnvironment(const std::string& watchDir);

}  // namespace listener
