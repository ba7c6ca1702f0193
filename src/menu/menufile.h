// SPDX-License-Identifier: BSD-2-Clause
// Menu definition files: one line binds a key to a command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace menu {

// Fills the command table with the lines the caller's security level admits;
// a file that cannot be opened is the fatal I/O stop.
void LoadMenu(const std::string& fileName);
// Parses one menu line into a command; false when the caller's level does
// not admit it.
struct MenuCommand;
bool ParseMenuLine(std::string_view line, int16_t securityLevel, MenuCommand& out);
// Keyword to CommandType; kNoCommand when it is none of the 21.
uint8_t CommandTypeFor(const std::string& upperKeyword);

}  // namespace menu
