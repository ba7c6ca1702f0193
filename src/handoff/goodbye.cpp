// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/goodbye.h"

#include "handoff/droptime.h"
#include "handoff/nodefiles.h"
#include "handoff/records/records.h"
#include "platform/dosfile.h"
#include "runtime/fileshow.h"
#include "runtime/session.h"

namespace handoff {

void SayGoodbye() {
  const std::string doorsTmp = NodeFile("\\nwork\\doors.tmp");
  if (dos::CanOpenReadWrite(doorsTmp)) {
    int error = dos::kOk;
    if (!records::RewriteNodeWord(doorsTmp, records::kLoggedOff, 1, &error))
      door::DoorFatalIo(error, "cannot rewrite", doorsTmp);
  }
  door::DoorHangUp();
  UpdateDropFileTimes();
  door::DoorHalt(0, "the caller logged off");
}

}  // namespace handoff
