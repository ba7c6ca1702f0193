// SPDX-License-Identifier: BSD-2-Clause
// Password-protected commands.
#pragma once

#include <cstdint>
#include <string>

namespace handoff {

bool CheckPassword(const std::string& kind);
void ShowPasswordRefusal(uint8_t event);

}  // namespace handoff
