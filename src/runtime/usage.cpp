#include "runtime/usage.h"

#include "velmora_version.h"

namespace door {
namespace {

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
    "  velmora --help | --version   this text, or the version\n";

}  // namespace

std::string DoorInfoText(int argc, char** argv) {
  if (argc != 2) return {};
  const std::string arg = argv[1];
  if (arg == "--help") return kUsage;
  if (arg == "--version") return std::string("velmora ") + VELMORA_VERSION + "\n";
  return {};
}

}  // namespace door
