// SPDX-License-Identifier: BSD-2-Clause
// The allow file: which source addresses may call, the BBS tag each is bound
// to, and the secret its gate must send as the pass code.
//
//   # address or network   tag    secret (optional)
//   192.0.2.10             HQ     s3cret
//   198.51.100.0/24        NET
#pragma once

#include <string>
#include <vector>

#include "listener/address.h"

namespace listener {

struct AllowEntry {
  Address base;
  int bits = 0;
  std::string tag, secret;
  int line = 0;
};

// The entries of the file's text; false with *error naming the first bad
// line. Blank lines and lines starting with # are skipped.
bool ParseAllowText(const std::string& text, std::vector<AllowEntry>* entries, std::string* error);

// Whether any entry lets `address` call at all.
bool AddressAllowed(const std::vector<AllowEntry>& entries, const Address& address);

// The entry a caller from `address` asking for `tag` (empty: none given)
// calls under: the narrowest network holding the address and bound to that
// tag (any tag when none was given); null when there is none. The secret,
// where the entry holds one, is for the caller to match.
const AllowEntry* FindAllow(const std::vector<AllowEntry>& entries, const Address& address,
                            const std::string& tag);

// The BBS tag a caller from `address` calls under, given the tag it sent
// (empty: none) and its pass code. Without an allow file the tag sent
// stands. False with *refusal (for the caller) and *why (for the log).
bool BindTag(const std::vector<AllowEntry>* allow, const Address& address, const std::string& sent,
             const std::string& passCode, std::string* tag, std::string* refusal,
             std::string* why);

// A secret compared in time that does not depend on where it differs.
bool SecretMatches(const std::string& secret, const std::string& given);

}  // namespace listener
