// SPDX-License-Identifier: BSD-2-Clause
// The small node template and stand-in node runner of the listener's
// end-to-end tests.
#pragma once

#include <filesystem>

#include "support/scratch_dir.h"

namespace testsupport {

// A template whose configuration names "node" as the drop directory, and
// `standIn` as work/velnode.sh, executable, with work/scratch made.
inline void WriteListenerNode(ScratchDir& templ, ScratchDir& work, const char* standIn) {
  templ.Write("Velmora.cfg", "TRIBBS\r\nnode\r\nLoopback BBS\r\nSysop\r\n0\r\n");
  templ.Write("node/nwork/callers.log", "");
  work.Write("velnode.sh", standIn);
  std::filesystem::permissions(work / "velnode.sh", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(work / "scratch");
}

}  // namespace testsupport
