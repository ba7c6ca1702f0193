// SPDX-License-Identifier: BSD-2-Clause
#include "listener/addresslimit.h"

namespace listener {

// Counts nodes by address and remembers the address of each session, so that Release needs only
// the session. MayTake merely asks; the count changes in Hold and Release.
bool AddressLimit::MayTake(const std::string& address) const {
  if (limit_ <= 0) return true;
  const auto it = held_.find(address);
  return it == held_.end() || it->second < limit_;
}

// A session must be released before its number is held again, or the earlier address would keep
// its count.
void AddressLimit::Hold(long session, const std::string& address) {
  sessions_[session] = address;
  ++held_[address];
}

void AddressLimit::Release(long session) {
  const auto it = sessions_.find(session);
  if (it == sessions_.end()) return;
  // An address with no nodes left is dropped, so the map does not grow with past callers.
  if (--held_[it->second] <= 0) held_.erase(it->second);
  sessions_.erase(it);
}

}  // namespace listener
