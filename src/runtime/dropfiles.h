// SPDX-License-Identifier: BSD-2-Clause
// The drop-file readers: each fills the caller fields of the session from
// its file in dropFilePath, or stops with its start-up message.
#pragma once

#include <string>

namespace door {

void ReadDoorSys();
void ReadDorinfo1Def();
void ReadCallinfoBbs();
void ReadSfdoorsDat();
void ReadPcboardSys();
void ReadChainTxt();
void ReadTribbsSys();
void ReadDoor32Sys();

// Picks the reader for an upper-cased BBS type keyword; false when none.
bool RunDropFileReader(const char* keyword);
// The drop file the last reader read, as the file system spells it (empty
// before one has); the start's log line names it.
std::string DropFileRead();

}  // namespace door
