// SPDX-License-Identifier: BSD-2-Clause
// The listener's log: one line per event on standard output, where a
// service manager or the sysop's terminal takes it.
#pragma once

#include <string>

namespace listener {

// Writes "vellisten: <text>" and a line end.
void Report(const std::string& text);

}  // namespace listener
