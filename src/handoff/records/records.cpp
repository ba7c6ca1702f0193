// SPDX-License-Identifier: BSD-2-Clause
// Record layouts shared by the menu door and the jump utility.
#include "handoff/records/records.h"

#include <algorithm>
#include <vector>

#include "platform/dosfile.h"
#include "platform/rewrite.h"

namespace records {

namespace {

constexpr size_t kReturning = 0;
constexpr size_t kMenuNameLength = 2;
constexpr size_t kMenuNameChars = 3;
constexpr size_t kMenuNameCapacity = 8;
constexpr size_t kMinutesLeft = 11;
constexpr size_t kMinutesOn = 13;
constexpr size_t kMinuteOfHour = 15;
constexpr size_t kHelpLevel = 17;

}  // namespace

const TribbsTarget kTribbsTargets[6] = {
    {"TRIBMAIN", "Main", 4}, {"TRIBFILE", "File", 5}, {"TRIBMESS", "Message", 6},
    {"TRIBDOOR", "Door", 0}, {"TRIBSYS", "Sysop", 7}, {"TRIBLOG", "Logon", 3},
};

std::string EncodeResume(const ResumeRecord& r) {
  std::string bytes(kResumeRecordSize, '\0');
  const size_t n = std::min(r.menuName.size(), kMenuNameCapacity);
  dos::PutLe16(bytes, kReturning, r.returning);
  bytes[kMenuNameLength] = char(n);
  bytes.replace(kMenuNameChars, n, r.menuName, 0, n);
  dos::PutLe16(bytes, kMinutesLeft, r.minutesLeft);
  dos::PutLe16(bytes, kMinutesOn, r.minutesOn);
  dos::PutLe16(bytes, kMinuteOfHour, r.minuteOfHour);
  dos::PutLe16(bytes, kHelpLevel, r.helpLevel);
  return bytes;
}

std::optional<ResumeRecord> DecodeResume(const std::string& bytes) {
  if (bytes.size() < kResumeRecordSize) return std::nullopt;
  ResumeRecord r;
  r.returning = dos::GetLe16(bytes, kReturning);
  // A damaged length byte must not reach past the eight characters the
  // record holds.
  const size_t n = std::min<size_t>(uint8_t(bytes[kMenuNameLength]), kMenuNameCapacity);
  r.menuName = bytes.substr(kMenuNameChars, n);
  r.minutesLeft = dos::GetLe16(bytes, kMinutesLeft);
  r.minutesOn = dos::GetLe16(bytes, kMinutesOn);
  r.minuteOfHour = dos::GetLe16(bytes, kMinuteOfHour);
  r.helpLevel = dos::GetLe16(bytes, kHelpLevel);
  return r;
}

std::string TribbsMenuName(int16_t code) {
  for (const TribbsTarget& t : kTribbsTargets)
    if (t.code == code) return t.name;
  return {};
}

const TribbsTarget* FindTribbsTarget(const std::string& keyword) {
  for (const TribbsTarget& t : kTribbsTargets)
    if (keyword == t.keyword) return &t;
  return nullptr;
}

bool RewriteNodeWord(const std::string& dosName, size_t offset, int16_t value, int* error) {
  std::vector<uint8_t> record;
  if (offset + 2 > kNodeRecordSize) {
    *error = dos::kReadFault;
    return false;
  }
  if (!dos::ReadRecord(dosName, kNodeRecordSize, 0, record, error)) return false;
  // The file belongs to the BBS: only the one word changes, and any bytes
  // after the first record are carried through.
  std::string word(2, '\0');
  dos::PutLe16(word, 0, value);
  return dos::RewriteSpliced(dosName, offset, offset + 2, word, error);
}

std::string TimeText(int hour, int minute) {
  auto two = [](int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
  };
  return two(hour) + ":" + two(minute);
}

}  // namespace records
