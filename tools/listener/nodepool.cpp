// SPDX-License-Identifier: BSD-2-Clause
#include "listener/nodepool.h"

namespace listener {

NodePool::NodePool(int size) : slots_(static_cast<size_t>(size > 0 ? size : 0)) {
  for (size_t i = 0; i < slots_.size(); ++i) slots_[i].number = static_cast<int>(i) + 1;
}

int NodePool::Take() {
  for (NodeSlot& slot : slots_) {
    if (slot.taken) continue;
    slot.taken = true;
    slot.session = 0;
    return slot.number;
  }
  return 0;
}

void NodePool::Attach(int number, long session, const std::string& dir) {
  if (number < 1 || number > static_cast<int>(slots_.size())) return;
  NodeSlot& slot = slots_[static_cast<size_t>(number) - 1];
  slot.session = session;
  slot.dir = dir;
}

void NodePool::Free(int number) {
  if (number < 1 || number > static_cast<int>(slots_.size())) return;
  slots_[static_cast<size_t>(number) - 1] = NodeSlot{number, 0, {}, false};
}

bool NodePool::Release(long session, NodeSlot* out) {
  for (NodeSlot& slot : slots_) {
    if (!slot.taken || slot.session != session || session == 0) continue;
    *out = slot;
    Free(slot.number);
    return true;
  }
  return false;
}

std::vector<long> NodePool::Sessions() const {
  std::vector<long> sessions;
  for (const NodeSlot& slot : slots_)
    if (slot.taken && slot.session != 0) sessions.push_back(slot.session);
  return sessions;
}

bool NodePool::Idle() const {
  for (const NodeSlot& slot : slots_)
    if (slot.taken) return false;
  return true;
}

}  // namespace listener
