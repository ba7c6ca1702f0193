// SPDX-License-Identifier: BSD-2-Clause
#include "support/escaped.h"

namespace testsupport {

std::string EscapedTail(const std::string& bytes, size_t keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so bytes from 128 up are not taken for negative control codes and pass through
  // unchanged.
  for (unsigned char c : bytes) {
    if (c == 27) {
      out += "\\e";
    } else if (c < 32 && c != '\n') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  // The cut counts escaped characters and can split an escape: ESC [ H with keep 3 gives "e[H".
  return out.size() > keep ? out.substr(out.size() - keep) : out;
}

size_t Occurrences(const std::string& bytes, const std::string& needle) {
  size_t n = 0;
  // Resumes after the whole match, so "aa" stands twice in "aaaa".
  for (size_t at = bytes.find(needle); at != std::string::npos;
       at = bytes.find(needle, at + needle.size()))
    ++n;
  return n;
}

}  // namespace testsupport
