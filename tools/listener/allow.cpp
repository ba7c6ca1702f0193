// SPDX-License-Identifier: BSD-2-Clause
#include "listener/allow.h"

#include "listener/wordlines.h"

namespace listener {

namespace {

// Reads the allow file into entries and decides from them which tag a caller gets. ParseAllowText
// keeps the order of the file, FindAllow picks one entry for an address and tag, and BindTag
// checks the pass code against that entry alone. Tags are compared without ASCII case, secrets
// byte for byte.
bool TagChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

bool SameTag(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// On false, the entries before the bad line are still in the vector, so it is to be used only
// after true.
bool ParseAllowText(const std::string& text, std::vector<AllowEntry>* entries, std::string* error) {
  entries->clear();
  for (const WordLine& l : WordLines(text)) {
    const int number = l.number;
    const std::string& network = l.words[0];
    const std::string tag = l.words.size() > 1 ? l.words[1] : "";
    const std::string secret = l.words.size() > 2 ? l.words[2] : "";
    const bool extra = l.words.size() > 3;
    AllowEntry e;
    e.line = number;
    // A tag has 1 to 32 characters; a missing one is empty and fails here.
    bool tagOk = !tag.empty() && tag.size() <= 32;
    for (char c : tag) tagOk = tagOk && TagChar(c);
    if (!ParseNetwork(network, &e.base, &e.bits) || !tagOk || extra) {
      *error = "line " + std::to_string(number) +
               ": want an address or network, a tag of letters, digits, - _ or ., and an "
               "optional secret";
      return false;
    }
    e.tag = tag;
    e.secret = secret;
    entries->push_back(e);
  }
  return true;
}

bool AddressAllowed(const std::vector<AllowEntry>& entries, const Address& address) {
  for (const AllowEntry& e : entries)
    if (InNetwork(address, e.base, e.bits)) return true;
  return false;
}

const AllowEntry* FindAllow(const std::vector<AllowEntry>& entries, const Address& address,
                            const std::string& tag) {
  const AllowEntry* best = nullptr;
  for (const AllowEntry& e : entries) {
    if (!InNetwork(address, e.base, e.bits)) continue;
    if (!tag.empty() && !SameTag(tag, e.tag)) continue;
    if (best == nullptr || e.bits > best->bits) best = &e;
  }
  return best;
}

bool BindTag(const std::vector<AllowEntry>* allow, const Address& address, const std::string& sent,
             const std::string& passCode, std::string* tag, std::string* refusal,
             std::string* why) {
  if (allow == nullptr) {
    *tag = sent;
    return true;
  }
  const AllowEntry* entry = FindAllow(*allow, address, sent);
  if (entry == nullptr) {
    *refusal = "This BBS may not call here from this address.";
    *why = "tag [" + sent + "] is not bound to " + AddressText(address);
    return false;
  }
  // A wrong pass code ends the matter: no wider network with another secret is tried.
  if (!entry->secret.empty() && !SecretMatches(entry->secret, passCode)) {
    *refusal = "The pass code is wrong.";
    *why = "wrong pass code for tag [" + entry->tag + "] from " + AddressText(address);
    return false;
  }
  *tag = entry->tag;
  // The tag handed back is spelled as in the allow file, not as the caller sent it.
  return true;
}

bool SecretMatches(const std::string& secret, const std::string& given) {
  // A difference in length sets a bit at once, and since the loop only ORs bits in, nothing clears
  // it: "abc" against "abcd" matches in all three places and still fails. The loop has no early
  // exit and runs for the length of the stored secret.
  unsigned char diff = secret.size() == given.size() ? 0 : 1;
  for (size_t i = 0; i < secret.size(); ++i) {
    diff |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
  }
  return diff == 0;
}

}  // namespace listener
