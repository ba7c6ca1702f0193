// SPDX-License-Identifier: BSD-2-Clause
// Record layouts shared by the menu door and the jump utility: Vetemp.tmp,
// Tribbs's doors.tmp and NODE.DAT, the Tribbs menu codes, and the log lines
// both programs write. Bytes at fixed offsets, little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace records {

constexpr size_t kResumeRecordSize = 19;
constexpr size_t kNodeRecordSize = 256;

struct ResumeRecord {
  int16_t returning = 0;
  std::string menuName;  // at most 8
  int16_t minutesLeft = 0;
  int16_t minutesOn = 0;
  int16_t minuteOfHour = 0;
  int16_t helpLevel = 3;
};

std::string EncodeResume(const ResumeRecord& r);  // exactly 19 bytes
// Nullopt when shorter than 19 bytes.
std::optional<ResumeRecord> DecodeResume(const std::string& bytes);

// doors.tmp word offsets.
constexpr size_t kCallMinutes = 6;
constexpr size_t kTribbsMenu = 28;
constexpr size_t kLoggedOff = 34;
constexpr size_t kLanguageNumber = 38;
constexpr size_t kDoorTimeLimit = 46;
// NODE.DAT word offset.
constexpr size_t kSysopAvailable = 115;

// Tribbs menu codes and names.
struct TribbsTarget { const char* keyword; const char* name; int16_t code; };
extern const TribbsTarget kTribbsTargets[6];  // TRIBMAIN, TRIBFILE, TRIBMESS, TRIBDOOR, TRIBSYS, TRIBLOG
// Name of a tribbsMenu code: 0 Door, 3 Logon, 4 Main, 5 File, 6 Message, 7 Sysop, else "".
std::string TribbsMenuName(int16_t code);
// The target for an exact keyword, or null.
const TribbsTarget* FindTribbsTarget(const std::string& keyword);

// Rewrites `dosName`'s first record with one word changed, keeping every
// other byte of the file (further records included). Returns false with
// *error set when the file cannot be read or written; a file shorter than one
// record gives kReadFault. A caller that skips a file it cannot open tests
// dos::CanOpenReadWrite first, so that every failure here is a real fault.
bool RewriteNodeWord(const std::string& dosName, size_t offset, int16_t value, int* error);

// Two-digit time of day, "09:05".
std::string TimeText(int hour, int minute);

}  // namespace records
