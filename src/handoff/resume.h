// SPDX-License-Identifier: BSD-2-Clause
// The resume file, the hand-off batch and the node files, as the menu door
// uses them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace handoff {

// One reading of a record at the top of a node or hand-off file, kept so
// that the start-up's several uses of one file open it once.
struct RecordRead {
  std::string name;  // the DOS name it was read by
  bool read = false;  // the whole record came
  int error = 0;      // else the DOS error: an open failure, or a short file
  std::vector<uint8_t> bytes;
};

// Configuration line 2 exactly as written (fatal I/O stop when the
// configuration cannot be read).
std::string ReadNodeDirectory();
// nwork\doors.tmp's first record, read once for the start-up's uses.
RecordRead ReadDoorsTmp();
// From doors.tmp (read afresh without the start-up's reading); a file that
// cannot be opened gives 0 and "01", a short one the fatal I/O stop.
int16_t ReadMinutesOn(const RecordRead& doorsTmp);
int16_t ReadMinutesOn();
std::string ReadLanguageCode(const RecordRead& doorsTmp);
std::string ReadLanguageCode();
bool IsAnsiAllowed();
bool IsRipAllowed();
bool ReadSysopAvailable();
// The resume file's record, read once: ResumePending looks at it and the
// resume takes it. A reading that could not open the file is made again
// at the resume (the probes may have waited long in between).
RecordRead ReadResumeFile();
// With the start-up's readings where it has them; doors.tmp is read again
// when the given reading is of a file another name would not find.
void ResumeFromHandOff(const RecordRead* resume, const RecordRead* doorsTmp);
void ResumeFromHandOff();
// The resume file is there: this start is a return from a door.
bool ResumePending(const RecordRead& resume);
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
