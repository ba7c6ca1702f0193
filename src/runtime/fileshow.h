// SPDX-License-Identifier: BSD-2-Clause
// File display with paging, and the modem hang-up.
#pragma once

#include <string>

namespace door {

void DoorShowFile(const std::string& fileName, bool paging);
void DoorHangUp();
void SendModemString(const std::string& text);

}  // namespace door
