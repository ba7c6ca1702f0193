// velmora_core_demo: the door runtime alone. Starts a session from a
// configuration file (local logon or drop file), waits for one key under the
// full session watch and ends normally; used by the end-to-end tests of the
// runtime and by other tests that need a real door process without menus.
#include "runtime/input.h"
#include "runtime/session.h"

namespace {
void Body(int argc, char** argv) {
  door::DoorStart(argc, argv);
  door::DoorGetKey();
  door::DoorHalt(0);
}
}  // namespace

int main(int argc, char** argv) { return door::DoorRunProgram(argc, argv, Body); }
