// SPDX-License-Identifier: BSD-2-Clause
// How many nodes each caller address holds, so that one address that opens
// silent connections cannot hold every node of the listener.
#pragma once

#include <map>
#include <string>

namespace listener {

class AddressLimit {
 public:
  // At most `perAddress` nodes an address; 0: no limit.
  explicit AddressLimit(int perAddress) : limit_(perAddress) {}
  // True when `address` may take one more node.
  bool MayTake(const std::string& address) const;
  // The session process `session` holds a node for `address`.
  void Hold(long session, const std::string& address);
  // That session has ended (nothing when it held none).
  void Release(long session);

 private:
  int limit_;
  std::map<std::string, int> held_;
  std::map<long, std::string> sessions_;
};

}  // namespace listener
