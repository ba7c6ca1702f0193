// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/droptime.h"

#include <cstdint>

#include "handoff/nodefiles.h"
#include "handoff/records/records.h"
#include "handoff/resume.h"
#include "platform/dosfile.h"
#include "platform/rewrite.h"
#include "platform/textreader.h"
#include "runtime/console.h"
#include "runtime/input.h"
#include "runtime/session.h"

namespace handoff {

namespace {

struct DropFileLine {
  const char* name;
  int line;
  int32_t factor;  // 60 where the file counts seconds
};

constexpr const char* kDorinfo1 = "\\dorinfo1.def";

// In the order they are handled.
constexpr DropFileLine kDropFiles[] = {
    {"\\door.sys", 19, 1},    {kDorinfo1, 12, 1},        {"\\Tribbs.sys", 7, 1},
    {"\\utidoor.txt", 5, 60}, {"\\callinfo.bbs", 5, 1},  {"\\sfdoors.dat", 7, 1},
    {"\\door32.sys", 9, 1},
};

void UpdateOneDropFile(const std::string& name, int lineNumber, int32_t factor) {
  // Only the one line changes; every other byte of the BBS's file is copied
  // as it is, in windows, whatever the file's size.
  uint64_t start = 0, stop = 0;
  int error = dos::kOk;
  if (!dos::FindTextLine(name, lineNumber, &start, &stop, &error)) {
    if (error == dos::kOk || IsOpenFailure(error)) return;
    door::DoorFatalIo(error, "cannot read", name);
  }
  // Seconds are counted in 32 bits so that a long allowance does not wrap.
  const int32_t value = int32_t(door::DoorMinutesLeft()) * factor;
  if (!dos::RewriteSpliced(name, start, stop, door::NumberText(value), &error))
    door::DoorFatalIo(error, "cannot rewrite", name);
}

}  // namespace

void UpdateDropFileTimes() {
  // One sync of each directory for all the files rewritten here, and one
  // listing of each for their names.
  dos::DirectorySyncs syncs;
  const dos::ListingScope listing;
  const std::string node = ReadNodeDirectory();
  for (const DropFileLine& f : kDropFiles) {
    UpdateOneDropFile(node + f.name, f.line, f.factor);
    // A BBS that numbers DORINFOn.DEF by node reads its own file back.
    const std::string& numbered = door::Session().numberedDorinfo;
    if (f.name == kDorinfo1 && !numbered.empty())
      UpdateOneDropFile(node + "\\" + numbered, f.line, f.factor);
  }

  const std::string doorsTmp = node + "\\nwork\\doors.tmp";
  if (!dos::CanOpenReadWrite(doorsTmp)) return;
  int error = dos::kOk;
  if (!records::RewriteNodeWord(doorsTmp, records::kDoorTimeLimit, door::Session().timeLimit, &error))
    door::DoorFatalIo(error, "cannot rewrite", doorsTmp);
}

}  // namespace handoff
