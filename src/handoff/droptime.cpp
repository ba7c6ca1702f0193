#include "handoff/droptime.h"

#include <cstdint>

#include "handoff/nodefiles.h"
#include "handoff/records/records.h"
#include "handoff/resume.h"
#include "platform/dosfile.h"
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

// In the order they are handled.
constexpr DropFileLine kDropFiles[] = {
    {"\\door.sys", 19, 1},    {"\\dorinfo1.def", 12, 1}, {"\\Tribbs.sys", 7, 1},
    {"\\utidoor.txt", 5, 60}, {"\\callinfo.bbs", 5, 1},  {"\\sfdoors.dat", 7, 1},
    {"\\door32.sys", 9, 1},
};

void UpdateOneDropFile(const std::string& name, int lineNumber, int32_t factor) {
  std::string bytes;
  int error = dos::kOk;
  if (!dos::ReadAll(name, bytes, &error)) {
    if (IsOpenFailure(error)) return;
    door::DoorFatalIo(error, "cannot read", name);
  }
  // Seconds are counted in 32 bits so that a long allowance does not wrap.
  const int32_t value = int32_t(door::DoorMinutesLeft()) * factor;
  if (!ReplaceTextLine(bytes, lineNumber, door::NumberText(value))) return;
  if (!dos::Rewrite(name, bytes, &error)) door::DoorFatalIo(error, "cannot rewrite", name);
}

}  // namespace

bool ReplaceTextLine(std::string& bytes, int lineNumber, const std::string& text) {
  size_t end = bytes.find('\x1A');
  if (end == std::string::npos) end = bytes.size();
  size_t pos = 0;
  for (int line = 1; pos < end; ++line) {
    size_t stop = pos;
    while (stop < end && bytes[stop] != '\r' && bytes[stop] != '\n') ++stop;
    if (line == lineNumber) {
      bytes.replace(pos, stop - pos, text);
      return true;
    }
    if (stop < end) stop += (bytes[stop] == '\r' && stop + 1 < end && bytes[stop + 1] == '\n') ? 2 : 1;
    pos = stop;
  }
  return false;
}

void UpdateDropFileTimes() {
  const std::string node = ReadNodeDirectory();
  for (const DropFileLine& f : kDropFiles) UpdateOneDropFile(node + f.name, f.line, f.factor);

  const std::string doorsTmp = node + "\\nwork\\doors.tmp";
  if (!dos::CanOpenReadWrite(doorsTmp)) return;
  int error = dos::kOk;
  if (!records::RewriteNodeWord(doorsTmp, records::kDoorTimeLimit, door::Session().timeLimit, &error))
    door::DoorFatalIo(error, "cannot rewrite", doorsTmp);
}

}  // namespace handoff
