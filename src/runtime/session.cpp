// Placeholder until the session start-up lands.
#include "runtime/session.h"

namespace door {
namespace { DoorSession g_session; }
std::string Cut(const std::string& text, size_t capacity) { return text.substr(0, capacity); }
DoorSession& Session() { return g_session; }
void ResetSession() { g_session = DoorSession{}; }
void DoorHalt(int exitCode) { throw DoorHaltSignal{exitCode, {}}; }
void DoorFatalIo(int dosError, const std::string& what) { throw DoorHaltSignal{dosError, what}; }
void DoorStartupError(const std::string&) { DoorHalt(0); }
void DoorStart(int, char**) {}
void DoorExit() {}
int DoorRunProgram(int argc, char** argv, void (*body)(int, char**)) {
  try {
    body(argc, argv);
  } catch (const DoorHaltSignal& h) {
    return h.exitCode;
  }
  return 0;
}
std::string UpperCaseText(const std::string& text) { return text; }
bool FileExists(const std::string&) { return false; }
void ReadDoorConfiguration(int, char**) {}
}  // namespace door
