// SPDX-License-Identifier: BSD-2-Clause
// The sysop page.
#pragma once

#include <string>

namespace handoff {

void PageSysop(bool available, const std::string& screen);

}  // namespace handoff
