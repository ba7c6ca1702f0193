// SPDX-License-Identifier: BSD-2-Clause
// The sysop's chat and DOS shell.
#pragma once

#include <cstdint>
#include <string>

namespace door {

void DoorChat();
void DoorShell();
void ChatPutChar(uint8_t k);
// Shortens `row` (columns 1-79 of the row) and returns the carry.
std::string ChatWrapWord(std::string& row, uint8_t key);
void ChatScrollPane(int paneColor);

}  // namespace door
