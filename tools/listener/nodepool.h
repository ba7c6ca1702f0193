// SPDX-License-Identifier: BSD-2-Clause
// The node pool: which node numbers are in use, by which session process,
// in which directory. The accept loop holds the only one.
#pragma once

#include <string>
#include <vector>

namespace listener {

struct NodeSlot {
  int number = 0;
  long session = 0;  // the session process; 0 while taken but not started
  std::string dir;
  bool taken = false;
};

class NodePool {
 public:
  explicit NodePool(int size);
  // The lowest free node number, now taken; 0 when every node is busy.
  int Take();
  // A taken node's session process has started, in `dir`.
  void Attach(int number, long session, const std::string& dir);
  // A taken node that never started, free again.
  void Free(int number);
  // The node of a session process that ended, now free; false when the
  // process ran no node.
  bool Release(long session, NodeSlot* slot);
  std::vector<long> Sessions() const;
  bool Idle() const;

 private:
  std::vector<NodeSlot> slots_;
};

}  // namespace listener
