// SPDX-License-Identifier: BSD-2-Clause
#include "listener/nodepool.h"

namespace listener {

NodePool::NodePool(int size) : slots_(static_cast<size_t>(size > 0 ? size : 0)) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    slots_[i].number = static_cast<int>(i) + 1;
    free_.insert(free_.end(), slots_[i].number);
  }
}

int NodePool::Take() {
  if (free_.empty()) return 0;
  const int number = *free_.begin();
  free_.erase(free_.begin());
  NodeSlot& slot = slots_[static_cast<size_t>(number) - 1];
  slot.taken = true;
  slot.session = 0;
  return number;
}

void NodePool::Attach(int number, long session, const std::string& dir) {
  if (number < 1 || number > static_cast<int>(slots_.size())) return;
  NodeSlot& slot = slots_[static_cast<size_t>(number) - 1];
  if (!slot.taken) return;
  if (slot.session != 0) bySession_.erase(slot.session);
  slot.session = session;
  slot.dir = dir;
  if (session != 0) bySession_[session] = number;
}

void NodePool::Free(int number) {
  if (number < 1 || number > static_cast<int>(slots_.size())) return;
  NodeSlot& slot = slots_[static_cast<size_t>(number) - 1];
  if (slot.session != 0) bySession_.erase(slot.session);
  if (slot.taken) free_.insert(number);
  slot = NodeSlot{number, 0, {}, false};
}

bool NodePool::Release(long session, NodeSlot* out) {
  if (session == 0) return false;
  const auto it = bySession_.find(session);
  if (it == bySession_.end()) return false;
  *out = slots_[static_cast<size_t>(it->second) - 1];
  Free(it->second);
  return true;
}

std::vector<long> NodePool::Sessions() const {
  std::vector<long> sessions;
  for (const NodeSlot& slot : slots_)
    if (slot.taken && slot.session != 0) sessions.push_back(slot.session);
  return sessions;
}

bool NodePool::Idle() const { return free_.size() == slots_.size(); }

}  // namespace listener
