// What the door says about itself: `velmora --help` and `velmora --version`.
#pragma once

#include <string>

namespace door {

// The answer to a command line that is exactly one of --help and --version,
// or empty. Anything else (--help with a second argument too) is the name of
// a configuration file, as the door has always taken its first argument.
std::string DoorInfoText(int argc, char** argv);

}  // namespace door
