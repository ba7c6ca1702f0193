// SPDX-License-Identifier: BSD-2-Clause
#include "listener/activation.h"

#include <charconv>

namespace listener {

namespace {

// Turns the service manager's three strings into endpoints. Number accepts only text that is a
// decimal number from end to end and fits a long, so an empty string or "3x" yields no endpoints.
// InheritedEndpoints first checks that the variables are meant for this process, then walks the
// colon-separated names in step with the descriptors.
bool Number(const std::string& text, long* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

std::vector<Endpoint> InheritedEndpoints(const std::string& pid, const std::string& fds,
                                         const std::string& names, long self, FrontKind telnet) {
  constexpr int kFirst = 3;
  long forPid = 0, count = 0;
  std::vector<Endpoint> endpoints;
  if (!Number(pid, &forPid) || forPid != self || !Number(fds, &count)) return endpoints;
  if (count < 0 || count > 64) return endpoints;
  size_t from = 0;
  for (long i = 0; i < count; ++i) {
    std::string name;
    // The count alone decides how many endpoints there are: with "rlogin" and a count of 2,
    // descriptor 3 is RLogin and 4, left without a name, is `telnet`.
    if (from <= names.size()) {
      const size_t colon = names.find(':', from);
      name = names.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
      // One past the end means no names are left; `from` equal to the size still stands for a
      // last, empty name.
      from = colon == std::string::npos ? names.size() + 1 : colon + 1;
    }
    Endpoint e;
    e.front = name == "rlogin" ? FrontKind::kRlogin : telnet;
    e.fd = kFirst + static_cast<int>(i);
    endpoints.push_back(e);
  }
  return endpoints;
}

}  // namespace listener
