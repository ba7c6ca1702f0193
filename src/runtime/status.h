// SPDX-License-Identifier: BSD-2-Clause
// The sysop's status area on local rows 24 and 25: who is on and the time,
// or the function-key help. Never sent to the caller.
#pragma once

namespace door {

void DoorStatusLine(bool clearFirst);
void HideCursor();
void RestoreCursor();

}  // namespace door
