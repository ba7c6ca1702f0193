// SPDX-License-Identifier: BSD-2-Clause
#include "listener/report.h"

#include <cstdio>

namespace listener {

void Report(const std::string& text) {
  std::fprintf(stdout, "vellisten: %s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace listener
