// SPDX-License-Identifier: BSD-2-Clause
// Where the running program's own executable lives, so that a program can
// name its sibling programs without relying on PATH.
#pragma once

#include <string>

namespace host {

// Directory of the running executable (from /proc/self/exe), without a
// trailing slash; empty when it cannot be found.
std::string SelfDirectory();

}  // namespace host
