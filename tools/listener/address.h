// SPDX-License-Identifier: BSD-2-Clause
// IPv4 and IPv6 addresses and networks, as the allow file and --listen
// give them and as accept() reports a caller.
#pragma once

#include <sys/socket.h>

#include <array>
#include <string>

namespace listener {

struct Address {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};  // IPv4 in the first four
};

// "192.0.2.7" or "2001:db8::1"; an IPv4-mapped IPv6 address is taken as the
// IPv4 address it maps. False for anything else; `out` may be null.
bool ParseAddress(const std::string& text, Address* out);
// "ADDRESS" or "ADDRESS/BITS".
bool ParseNetwork(const std::string& text, Address* base, int* bits);
// Whether `address` lies in the network of `bits` leading bits at `base`.
bool InNetwork(const Address& address, const Address& base, int bits);
std::string AddressText(const Address& address);
// 127.0.0.0/8 or ::1.
bool IsLoopback(const std::string& text);
bool IsLoopback(const Address& address);
// The address accept() or getpeername() gave, an IPv4-mapped one as IPv4.
Address AddressOf(const sockaddr_storage& peer);

}  // namespace listener
