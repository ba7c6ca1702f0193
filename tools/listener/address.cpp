// SPDX-License-Identifier: BSD-2-Clause
#include "listener/address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace listener {

// Parses, compares and prints addresses in one normal form, in which an IPv4-mapped IPv6 address
// has already become plain IPv4. ParseNetwork and the IPv6 branch of AddressOf go through
// ParseAddress to get that form, so InNetwork and IsLoopback need no mapped case of their own.
bool ParseAddress(const std::string& text, Address* out) {
  Address a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    a.v6 = false;
  } else if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) == 1) {
    a.v6 = true;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a.bytes.data(), kMapped, 12) == 0) {
      std::memmove(a.bytes.data(), a.bytes.data() + 12, 4);
      std::memset(a.bytes.data() + 4, 0, 12);
      a.v6 = false;
    }
  } else {
    return false;
  }
  if (out != nullptr) *out = a;
  return true;
}

bool ParseNetwork(const std::string& text, Address* base, int* bits) {
  const size_t slash = text.find('/');
  if (!ParseAddress(text.substr(0, slash), base)) return false;
  // The widest prefix follows the family after mapping, so a mapped base takes at most 32 bits.
  // Unlike the `out` of ParseAddress, `base` must not be null.
  const int most = base->v6 ? 128 : 32;
  *bits = most;
  if (slash == std::string::npos) return true;
  const char* first = text.data() + slash + 1;
  const char* last = text.data() + text.size();
  int value = -1;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || first == last || value < 0 || value > most) return false;
  *bits = value;
  return true;
}

bool InNetwork(const Address& address, const Address& base, int bits) {
  if (address.v6 != base.v6) return false;
  // Compares from the highest bit down: bit 19 is byte 2 with mask 0x10. With 0 bits every address
  // of the same family matches.
  for (int i = 0; i < bits; ++i) {
    const int byte = i / 8, mask = 0x80 >> (i % 8);
    if ((address.bytes[size_t(byte)] & mask) != (base.bytes[size_t(byte)] & mask)) return false;
  }
  return true;
}

std::string AddressText(const Address& a) {
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.bytes.data(), text, sizeof text);
  return text;
}

bool IsLoopback(const Address& a) {
  if (!a.v6) return a.bytes[0] == 127;
  for (size_t i = 0; i < 15; ++i)
    if (a.bytes[i] != 0) return false;
  return a.bytes[15] == 1;
}

bool IsLoopback(const std::string& text) {
  Address a;
  return ParseAddress(text, &a) && IsLoopback(a);
}

Address AddressOf(const sockaddr_storage& peer) {
  Address a;
  if (peer.ss_family == AF_INET6) {
    // The detour through text reuses the mapping step of ParseAddress.
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, text,
              sizeof text);
    ParseAddress(text, &a);  // an IPv4-mapped caller becomes its IPv4 address
  } else {
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, 4);
  }
  return a;
}

}  // namespace listener
