// SPDX-License-Identifier: BSD-2-Clause
// velmora_core_demo: the door runtime alone. Starts a session from a
// configuration file (local logon or drop file), waits for one key under the
// full session watch, shows its code and ends normally; used by the end-to-end tests of the
// runtime and by other tests that need a real door process without menus.
//
// For the tests of the exit path, CORE_DEMO_END names another way to end
// after the key: "halt:N" (exit code N), "fatal:N" (fatal I/O stop with DOS
// error N), "alloc" (out of memory) or "throw" (any other run-time error).
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "runtime/console.h"
#include "runtime/input.h"
#include "runtime/session.h"

namespace {

void Body(int argc, char** argv) {
  door::DoorStart(argc, argv);
  uint8_t key = door::DoorGetKey();
  const char* end = std::getenv("CORE_DEMO_END");
  std::string how = end ? end : "";
  door::DoorWriteLine("ending: " + (how.empty() ? std::string("normal") : how) + ", key " + door::NumberText(key));
  if (how.rfind("halt:", 0) == 0) door::DoorHalt(std::atoi(how.c_str() + 5));
  if (how.rfind("fatal:", 0) == 0) door::DoorFatalIo(std::atoi(how.c_str() + 6), "Demo.mnu");
  if (how == "alloc") throw std::bad_alloc();
  if (how == "throw") throw std::runtime_error("demo failure");
  door::DoorHalt(0);
}

}  // namespace

int main(int argc, char** argv) { return door::DoorRunProgram(argc, argv, Body); }
