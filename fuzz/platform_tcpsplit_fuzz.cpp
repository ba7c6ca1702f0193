// SPDX-License-Identifier: BSD-2-Clause
// A line value taken apart (VELMORA_LINE, VELMORA_COMn), and a tcp: line's
// host and port: what comes back puts the value together again, and a port
// taken is always a number from 1 to 65535.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  host::LineWords words;
  std::string error;
  if (host::SplitLineName(value, &words, &error)) {
    if (words.base + words.suffix != value || !error.empty()) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  const std::string hostPort = value.rfind("tcp:", 0) == 0 ? value.substr(4) : value;
  std::string hostName, port;
  if (host::SplitHostPort(hostPort, &hostName, &port)) {
    if (hostName.empty() || port.empty() || port.size() > 5) std::abort();
    const long n = std::strtol(port.c_str(), nullptr, 10);
    if (n < 1 || n > 65535 || port.find_first_not_of("0123456789") != std::string::npos) std::abort();
    if (hostName + ":" + port != hostPort && "[" + hostName + "]:" + port != hostPort) std::abort();
  }
  return 0;
}
