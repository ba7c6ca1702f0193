// Placeholder until the drop-file readers land.
#include "runtime/dropfiles.h"

namespace door {
void ReadDoorSys() {}
void ReadDorinfo1Def() {}
void ReadCallinfoBbs() {}
void ReadSfdoorsDat() {}
void ReadPcboardSys() {}
void ReadChainTxt() {}
void ReadTribbsSys() {}
void ReadDoor32Sys() {}
bool RunDropFileReader(const char*) { return false; }
}  // namespace door
