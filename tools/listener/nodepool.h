// SPDX-License-Identifier: BSD-2-Clause
// The node pool: which node numbers are in use, by which session process,
// in which directory. The accept loop holds the only one. The free numbers
// are kept ordered and the sessions by process, so taking the lowest free
// node and finding an ended session's node cost O(log N), not a scan.
#pragma once

#include <set>
#include <string>
#include <unordered_map>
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
  // Whether `session` is the session process of a node.
  bool Holds(long session) const { return session != 0 && bySession_.count(session) != 0; }
  // The node number of a session process; 0 when it runs none.
  int NumberOf(long session) const {
    const auto it = bySession_.find(session);
    return it == bySession_.end() ? 0 : it->second;
  }
  std::vector<long> Sessions() const;
  bool Idle() const;

 private:
  std::vector<NodeSlot> slots_;
  std::set<int> free_;
  std::unordered_map<long, int> bySession_;
};

}  // namespace listener
