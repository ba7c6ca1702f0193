// SPDX-License-Identifier: BSD-2-Clause
// The resume file, the hand-off batch and the node files, as the menu door
// uses them.
#pragma once

#include <cstdint>
#include <string>

namespace handoff {

// Configuration line 2 exactly as written (fatal I/O stop when the
// configuration cannot be read).
std::string ReadNodeDirectory();
int16_t ReadMinutesOn();
std::string ReadLanguageCode();
bool IsAnsiAllowed();
bool IsRipAllowed();
bool ReadSysopAvailable();
void ResumeFromHandOff();
// The resume file is there: this start is a return from a door.
bool ResumePending();
// Removes (and logs) the temporaries that rewrites of the door's files (the
// hand-off files, the drop files, doors.tmp, NODE.DAT) left in the working
// and node directories when their process was killed.
void RemoveTemporariesOfKilledRewrites();
// COMM (copyBatchFile) and PCOMM: writes Vetemp.bat and Vetemp.tmp, ends with exit code 1.
[[noreturn]] void HandOffToDoor(bool copyBatchFile);
[[noreturn]] void ReturnToTribbsMenu(int16_t code);
// The Tribbs menu commands (TRIBMAIN to TRIBLOG) as the main loop calls them.
[[noreturn]] void TribbsMenuJump(uint8_t commandType);

// The time limit after a door: the minutes left at the hand-off less the
// minutes since, from the minute of the hour stored then and the minute now
// (one turn of the hour allowed). Zero or below when the door used up or
// overran the time.
int16_t ResumedTimeLimit(int16_t minutesLeft, int16_t minuteOfHour, int minuteNow);

}  // namespace handoff
