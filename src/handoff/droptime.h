// SPDX-License-Identifier: BSD-2-Clause
// Brings the time-left line of the node's drop files up to date and stores
// the time limit in doors.tmp.
#pragma once

#include <string>

namespace handoff {

void UpdateDropFileTimes();

}  // namespace handoff
