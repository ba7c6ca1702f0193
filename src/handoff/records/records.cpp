// Placeholder until the record layouts land.
#include "handoff/records/records.h"

namespace records {
const TribbsTarget kTribbsTargets[6] = {
    {"TRIBMAIN", "Main", 4}, {"TRIBFILE", "File", 5}, {"TRIBMESS", "Message", 6},
    {"TRIBDOOR", "Door", 0}, {"TRIBSYS", "Sysop", 7}, {"TRIBLOG", "Logon", 3},
};
std::string EncodeResume(const ResumeRecord&) { return std::string(kResumeRecordSize, '\0'); }
std::optional<ResumeRecord> DecodeResume(const std::string&) { return std::nullopt; }
std::string TribbsMenuName(int16_t) { return {}; }
const TribbsTarget* FindTribbsTarget(const std::string&) { return nullptr; }
bool RewriteNodeWord(const std::string&, size_t, int16_t, int*) { return false; }
std::string TimeText(int, int) { return {}; }
}  // namespace records
