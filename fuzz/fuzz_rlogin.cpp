// SPDX-License-Identifier: BSD-2-Clause
// The RLogin header and stream parsers on hostile bytes: no crash, and the
// same result whether the bytes come whole or cut where the first byte says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "listener/rlogin.h"

namespace {

struct Result {
  listener::RloginHeaderParser::Status status;
  listener::RloginHeader header;
  std::string stream;
  std::vector<listener::WindowSize> sizes;
};

Result Run(const std::string& input, size_t cut) {
  Result r;
  listener::RloginHeaderParser parser;
  listener::RloginStreamFilter filter;
  size_t from = 0;
  for (size_t end : {cut, input.size()}) {
    if (end < from) continue;
    const char* piece = input.data() + from;
    size_t size = end - from;
    size_t used = 0;
    r.status = parser.Feed(piece, size, &used);
    if (r.status == listener::RloginHeaderParser::Status::kDone) {
      filter.Feed(piece + used, size - used, &r.stream, &r.sizes);
    }
    from = end;
  }
  filter.Flush(&r.stream);
  r.header = parser.Header();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = data[0] % size;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Result whole = Run(input, input.size());
  const Result split = Run(input, cut);
  if (whole.status != split.status || whole.stream != split.stream ||
      whole.sizes.size() != split.sizes.size() || whole.header.server != split.header.server) {
    std::abort();
  }
  listener::RloginRequest request;
  std::string why;
  if (listener::ReadRloginRequest(whole.header, &request, &why)) {
    for (unsigned char c : request.name)
      if (c < 0x20 || c > 0x7e) std::abort();
  }
  return 0;
}
