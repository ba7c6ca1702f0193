// SPDX-License-Identifier: BSD-2-Clause
// The jump utility: from a Tribbs menu into a menu of the door, or to another
// Tribbs menu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace jump {

// The whole program; returns the exit code.
int VelhopMain(int argc, char** argv);

// What a run talks to; VelhopMain wires in standard output, standard error
// and the system clock, tests wire in strings and a fake clock.
struct VelhopEnv {
  std::function<void(const std::string&)> out;  // the local screen
  std::function<void(const std::string&)> err;  // the fatal stop's report
  bool colour = false;                          // send colour sequences to `out`
  host::Clock* clock = nullptr;
  std::string doorProgram = "velmora";  // host path of the door's program
};

// Runs velhop with its parameters (argv without the program name); returns
// the exit code.
int RunVelhop(const std::vector<std::string>& args, VelhopEnv& env);

constexpr const char* kDefaultConfig = "Velmora.cfg";

// Caller's minutes left from TRIBBS.SYS line 7: leading blanks skipped, an
// optional sign, then digits to the end of the line; anything else, or a
// value outside 16 bits, gives 0.
int16_t ParseMinutesLeft(const std::string& line);

// `text` as one /bin/sh word that expands to exactly `text`.
std::string ShellQuote(const std::string& text);

// Vetemp.bat's third line: starts the door with its configuration file.
std::string DoorStartLine(const std::string& doorProgram, const std::string& configFile);

// Caller-log lines (without line end) for a jump to a Tribbs menu and into a
// menu of the door; `leaving` is the name of the Tribbs menu being left.
std::string TribbsJumpLogLine(const std::string& targetName, const std::string& leaving);
std::string DoorJumpLogLine(const std::string& menuName, const std::string& leaving);

}  // namespace jump
