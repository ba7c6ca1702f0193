// SPDX-License-Identifier: BSD-2-Clause
#include "runtime/usage.h"

#include "velmora_version.h"

namespace door {
namespace {

// Decides from the arguments alone whether the program answers with a text or goes on to run the
// door. Nothing is printed here: the text travels back in a DoorInfo with its exit code and
// stream, and an empty text means go on. The one usage literal serves both as the help answer and
// as the tail of the unknown-option message.
constexpr const char* kUsage =
    "Usage: velmora CONFIG [/L | IRQ]\n"
    "The BBS menu door: serves one caller, from the drop file that CONFIG names\n"
    "(or a local logon), with the menus, screens and doors of the working directory.\n"
    "  CONFIG  the configuration file (see velmora(5))\n"
    "  /L      local logon: the sysop types a name at the keyboard (any case)\n"
    "  IRQ     a nonstandard IRQ line for the port, 0 to 15\n"
    "Exit code 0: the call ends or goes back to the BBS; 1: the caller goes to a\n"
    "door (run Vetemp.bat, then start velmora again); 2, 3, 5, 100 or 101: a file\n"
    "error stopped the door. See velmora(1).\n"
    "  velmora --help | -h | --version   this text, or the version\n"
    "Environment:\n"
    "  VELMORA_LINE     the caller's line: stdio, fd:N, tcp:HOST:PORT or a device,\n"
    "                   with ,telnet ,utf8 ,auto after it (default: the drop file's port)\n"
    "  VELMORA_NODE     the node number: which DORINFOn.DEF, and the log's node\n"
    "  VELMORA_MENU     the menu a new call starts in (default Main)\n"
    "  VELMORA_LOG      the sysop log's file (default: standard error)\n"
    "  VELMORA_CONSOLE  a terminal to draw the local screen on (%N: the node number;\n"
    "                   a directory: its nodeN)\n"
    "  VELMORA_ROWS     the caller's screen rows, when the host learnt them (1 to 255)\n"
    "  VELMORA_WATCH_DIR     the directory of the node's console socket (velwatch)\n"
    "  VELMORA_WATCH_NOTICE  tell the caller when a sysop attaches (1, or the text)\n"
    "  VELMORA_COM1..4  the devices of COM1 to COM4\n"
    "  VELMORA_DRIVE_X  the directory of DOS drive X\n"
    "  COMSPEC, SHELL   the sysop's shell (Alt+D)\n";

}  // namespace

DoorInfo DoorCommandLine(int argc, char** argv) {
  // A bare command line is not refused here; the return also keeps argv[1] from being read when it
  // is absent.
  if (argc < 2) return {};
  const std::string first = argv[1];
  // Only the first argument is compared, so "velmora CONFIG --help" falls through to the loop and
  // ends as an unknown option with code 2.
  if (first == "--help" || first == "-h") return {kUsage, 0, false};
  if (first == "--version") return {std::string("velmora ") + VELMORA_VERSION + "\n", 0, false};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" and an empty argument pass, as does "/L"; "-1" given as the IRQ is refused.
    if (arg.size() > 1 && arg[0] == '-')
      return {"velmora: unknown option " + arg + "\n" + kUsage, 2, true};
  }
  return {};
}

}  // namespace door
