// SPDX-License-Identifier: BSD-2-Clause
// The activity log: one line in the node's callers.log per caller action.
#pragma once

#include <cstdint>
#include <string>

namespace handoff {

enum LogEvent : uint8_t {
  kLogExecutedDoor = 0, kLogReadScreen = 1, kLogGoodbye = 2, kLogPageSysop = 3,
  kLogReturned = 4, kLogMenuChange = 5, kLogToggleAnsi = 6, kLogToggleRip = 7,
  kLogPasswordMenu = 8, kLogPasswordDoor = 9, kLogPasswordScreen = 10,
  kLogTribbsMenu = 11, kLogExpert = 12,
};

void WriteActivityLog(uint8_t event);
// The line an event writes (without the line end); empty for none.
std::string ActivityLogLine(uint8_t event);
// The door name for the matched command's argument from DOOR.LST; the
// argument itself when no entry matches or there is no DOOR.LST.
std::string LookUpDoorName();

}  // namespace handoff
