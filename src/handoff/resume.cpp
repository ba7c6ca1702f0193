// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/resume.h"

#include <algorithm>
#include <vector>

#include "handoff/actlog.h"
#include "handoff/droptime.h"
#include "handoff/nodefiles.h"
#include "handoff/records/records.h"
#include "menu/language.h"
#include "menu/screens.h"
#include "menu/state.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/rewrite.h"
#include "platform/textreader.h"
#include "runtime/console.h"
#include "runtime/detect.h"
#include "runtime/session.h"

namespace handoff {

namespace {

constexpr const char* kResumeFile = "Vetemp.tmp";
constexpr const char* kBatchFile = "Vetemp.bat";

std::string DoorsTmp() { return NodeFile("\\nwork\\doors.tmp"); }

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The names of the files the door and velhop rewrite, in any case.
bool IsRewrittenName(const std::string& name) {
  static constexpr const char* kNames[] = {
      "vetemp.tmp", "vetemp.bat",  "vetemp.trm",   "door.sys",    "tribbs.sys", "utidoor.txt",
      "callinfo.bbs", "sfdoors.dat", "door32.sys", "doors.tmp", "node.dat"};
  const std::string lower = Lower(name);
  if (std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames)) return true;
  return lower.size() == 12 && lower.rfind("dorinfo", 0) == 0 && lower.substr(8) == ".def";
}

RecordRead ReadFirstRecord(const std::string& name, size_t size) {
  RecordRead r;
  r.name = name;
  r.read = dos::ReadRecord(name, size, 0, r.bytes, &r.error);
  return r;
}

// True with the first 256-byte record of a node file, false when the file
// cannot be opened; a file that opens but is too short is the fatal I/O
// stop. One open: the record's read tells an open that failed from a
// short file.
bool WholeNodeRecord(const RecordRead& r) {
  if (r.read) return true;
  if (IsOpenFailure(r.error)) return false;
  door::DoorFatalIo(r.error, "cannot read", r.name);
}

void Write(const std::string& name, const std::string& bytes) {
  int error = dos::kOk;
  if (!dos::Rewrite(name, bytes, &error)) door::DoorFatalIo(error, "cannot write", name);
}

void Remove(const std::string& name) {
  int error = dos::kOk;
  if (!dos::Remove(name, &error)) door::DoorFatalIo(error, "cannot delete", name);
}

// The BBS type of configuration line 1, as the door start read it.
bool IsTribbs() { return door::UpperCaseText(ConfigurationLine(1)) == "TRIBBS"; }

bool ConfigurationSaysYes(int line) {
  return door::UpperCaseText(ConfigurationLine(line)) == "YES";
}

// Minutes from the hand-off to now: only the minute of the hour is kept, so
// at most one hour is counted.
int MinutesAway(int minuteOfHour, int minuteNow) {
  return (minuteNow < minuteOfHour ? minuteNow + 60 : minuteNow) - minuteOfHour;
}

int16_t Clamped16(int value) { return int16_t(std::clamp(value, -32768, 32767)); }

}  // namespace

RecordRead ReadDoorsTmp() { return ReadFirstRecord(DoorsTmp(), records::kNodeRecordSize); }

int16_t ReadMinutesOn(const RecordRead& doorsTmp) {
  if (!WholeNodeRecord(doorsTmp)) return 0;
  return int16_t(dos::GetLe16(doorsTmp.bytes, records::kCallMinutes) - door::Session().timeLimit);
}

int16_t ReadMinutesOn() { return ReadMinutesOn(ReadDoorsTmp()); }

std::string ReadLanguageCode(const RecordRead& doorsTmp) {
  if (!WholeNodeRecord(doorsTmp)) return "01";
  std::string code = door::NumberText(dos::GetLe16(doorsTmp.bytes, records::kLanguageNumber));
  while (code.size() < 2) code = "0" + code;
  return code;
}

std::string ReadLanguageCode() { return ReadLanguageCode(ReadDoorsTmp()); }

bool IsAnsiAllowed() { return ConfigurationSaysYes(6); }
bool IsRipAllowed() { return ConfigurationSaysYes(7); }

bool ReadSysopAvailable() {
  const RecordRead node = ReadFirstRecord(NodeFile("\\NODE.DAT"), records::kNodeRecordSize);
  if (!WholeNodeRecord(node)) return true;
  return dos::GetLe16(node.bytes, records::kSysopAvailable) == 1;
}

int16_t ResumedTimeLimit(int16_t minutesLeft, int16_t minuteOfHour, int minuteNow) {
  // One formula whether or not the door overran: an overrun gives a limit
  // of zero or below, so the call ends at the next time check rather than
  // being handed the overrun as new time.
  return Clamped16(int(minutesLeft) - MinutesAway(minuteOfHour, minuteNow));
}

void RemoveTemporariesOfKilledRewrites() {
  const std::string node = ReadNodeDirectory();
  std::string removed;
  for (const std::string& dir : {std::string(), node, node + "\\nwork"})
    for (const std::string& path : dos::RemoveDeadTemporaries(dir, IsRewrittenName))
      removed += (removed.empty() ? "" : ", ") + path;
  if (!removed.empty()) door::DoorLog("temporaries of a killed rewrite: removed " + removed);
}

RecordRead ReadResumeFile() { return ReadFirstRecord(kResumeFile, records::kResumeRecordSize); }

// A file too short for the record was opened all the same.
bool ResumePending(const RecordRead& resume) { return !IsOpenFailure(resume.error); }

bool ResumePending() { return ResumePending(ReadResumeFile()); }

void ResumeFromHandOff() { ResumeFromHandOff(nullptr, nullptr); }

void ResumeFromHandOff(const RecordRead* resumeKept, const RecordRead* doorsTmpKept) {
  menu::MenuState& s = menu::State();
  // The resume file is read once: one that cannot be opened means no
  // resume; one too short is the stop, after the log's line.
  const RecordRead resume =
      resumeKept && ResumePending(*resumeKept) ? *resumeKept : ReadResumeFile();
  const std::vector<uint8_t>& bytes = resume.bytes;
  const int resumeError = resume.error;
  const bool resumeRead = resume.read;
  if (!resumeRead && IsOpenFailure(resumeError)) {
    // The terminal's answers belong with a resume file; one left alone is
    // from a call that ended in a door.
    door::DoorRemoveTerminalAnswers();
    s.currentMenu = "Main";
    WriteActivityLog(kLogReturned);
    return;
  }

  const std::string doorsTmp = NodeFile("\\NWORK\\DOORS.TMP");
  const RecordRead nodeRead = doorsTmpKept && dos::SameFile(doorsTmpKept->name, doorsTmp)
                                  ? *doorsTmpKept
                                  : ReadFirstRecord(doorsTmp, records::kNodeRecordSize);
  const std::vector<uint8_t>& node = nodeRead.bytes;
  const int error = nodeRead.error;
  // Only Tribbs writes doors.tmp: on every other BBS the resume goes on
  // without it and counts the minutes on from the resume record.
  bool haveNode = true;
  if (!nodeRead.read) {
    if (IsTribbs() || !IsOpenFailure(error)) door::DoorFatalIo(error, "cannot read", doorsTmp);
    haveNode = false;
  }

  WriteActivityLog(kLogReturned);

  if (!resumeRead) door::DoorFatalIo(resumeError, "cannot read", kResumeFile);
  const records::ResumeRecord r = *records::DecodeResume(std::string(bytes.begin(), bytes.end()));

  const int minuteNow = host::TheHost().clock->Now().minute;
  const int16_t limit = ResumedTimeLimit(r.minutesLeft, r.minuteOfHour, minuteNow);
  door::Session().timeLimit = limit;
  if (haveNode) {
    s.minutesOn = int16_t(dos::GetLe16(node, records::kCallMinutes) - limit);
  } else {
    s.minutesOn = Clamped16(int(r.minutesOn) + MinutesAway(r.minuteOfHour, minuteNow));
  }

  Remove(kResumeFile);
  door::DoorRemoveTerminalAnswers();
  s.currentMenu = door::Cut(r.menuName, 8);
  s.helpLevel = r.helpLevel;
  Remove(kBatchFile);
}

void HandOffToDoor(bool copyBatchFile) {
  // Every file below is synced before its rename; each directory once, at
  // the end, before the exit code tells the node to go on. Nothing waits
  // for the caller meanwhile: each directory is listed once for all the
  // names (the door's own renames kept in the listing).
  dos::DirectorySyncs syncs;
  const dos::ListingScope listing;
  UpdateDropFileTimes();
  WriteActivityLog(kLogExecutedDoor);

  const std::string& argument = menu::MatchedArgument();
  if (copyBatchFile) {
    // A missing door batch leaves an empty Vetemp.bat and no resume file;
    // so does a door batch that is Vetemp.bat itself, which the hand-off
    // empties before the copy.
    dos::TextReader door;
    if (!door.Open(argument)) {
      Write(kBatchFile, "");
      door::DoorFatalIo(door.Error(), "cannot read", argument);
    }
    if (dos::SameFile(argument, kBatchFile)) {
      door.Close();
      Write(kBatchFile, "");
    } else {
      int error = dos::kOk;
      const bool written = dos::RewriteStreamed(
          kBatchFile,
          [&door](const dos::RewriteSink& put) {
            std::string_view line;
            while (door.ReadLineView(line))
              if (!put(line) || !put("\r\n")) return false;
            return !door.Failed();
          },
          &error);
      // A copy that fails leaves the empty batch the hand-off starts with.
      if (door.Failed()) {
        Write(kBatchFile, "");
        door::DoorFatalIo(door.Error(), "cannot read", argument);
      }
      if (!written) {
        int ignored = dos::kOk;
        dos::Rewrite(kBatchFile, "", &ignored);
        door::DoorFatalIo(error, "cannot write", kBatchFile);
      }
    }
  } else {
    Write(kBatchFile, "@ECHO OFF\r\nCall " + argument + "\r\n");
  }

  const menu::MenuState& s = menu::State();
  records::ResumeRecord r;
  r.returning = 1;
  r.menuName = door::Cut(s.currentMenu, 8);
  r.minutesLeft = s.minutesLeft;
  r.minutesOn = s.minutesOn;
  r.minuteOfHour = int16_t(host::TheHost().clock->Now().minute);
  r.helpLevel = s.helpLevel;
  door::DoorSaveTerminalAnswers({s.ripDetected, s.ansiDetected});
  Write(kResumeFile, records::EncodeResume(r));
  syncs.Sync();

  door::DoorSetColor(15, 0);
  menu::ShowText(menu::Language().doorStartText);
  door::DoorHalt(1, "the caller goes to a door: " + argument);
}

void ReturnToTribbsMenu(int16_t code) {
  dos::DirectorySyncs syncs;
  const dos::ListingScope listing;
  const std::string doorsTmp = DoorsTmp();
  if (dos::CanOpenReadWrite(doorsTmp)) {
    int error = dos::kOk;
    if (!records::RewriteNodeWord(doorsTmp, records::kTribbsMenu, code, &error))
      door::DoorFatalIo(error, "cannot rewrite", doorsTmp);
  }
  syncs.Sync();
  door::DoorHalt(0, "the caller goes to a Tribbs menu");
}

void TribbsMenuJump(uint8_t commandType) {
  if (commandType < menu::kTribMain || commandType > menu::kTribLog) door::DoorHalt(0);
  // The command types run in the same order as the target table.
  const records::TribbsTarget& target = records::kTribbsTargets[commandType - menu::kTribMain];
  dos::DirectorySyncs syncs;  // synced by ReturnToTribbsMenu before the end
  const dos::ListingScope listing;
  UpdateDropFileTimes();
  menu::MenuState& s = menu::State();
  s.previousMenu = s.currentMenu;
  s.currentMenu = target.name;
  WriteActivityLog(kLogTribbsMenu);
  ReturnToTribbsMenu(target.code);
}

}  // namespace handoff
