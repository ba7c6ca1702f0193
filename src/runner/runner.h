// SPDX-License-Identifier: BSD-2-Clause
// The node runner: the batch logic of a BBS node, reduced to what the menu
// door needs. It starts the door, runs the Vetemp.bat the door leaves behind
// on exit code 1, and starts the door again until it ends with another code.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace runner {

// The shell command a line of Vetemp.bat runs, or the empty text when it
// runs nothing: "@ECHO OFF" (any case) and blank lines are skipped, a
// leading CALL word is dropped.
std::string BatchCommand(const std::string& line);

struct NodeHooks {
  // Runs a program without a shell; its exit code, -1 when it did not start.
  std::function<int(const std::vector<std::string>&)> runProgram;
  // Runs one shell command line.
  std::function<int(const std::string&)> runCommand;
  // Where the runner reports what went wrong.
  std::function<void(const std::string&)> report;
  // The signal that told the node to end (passed on to the program that
  // was running), or 0; none when empty.
  std::function<int()> passedSignal;
  // True once the caller's line has gone; none when empty.
  std::function<bool()> lineGone;
  // A line for the sysop's log; none when empty.
  std::function<void(const std::string&)> log;
};

// Removes the hand-off files (Vetemp.tmp, Vetemp.bat) from the working
// directory, so that no later start resumes a call that has ended; logs
// what it removed with `why`. True when something was there.
bool RemoveHandOff(const NodeHooks& hooks, const std::string& why);

// The hooks of a real run: host::RunProgram, host::RunCommandLine, stderr,
// host::PassedSignal.
NodeHooks RealHooks();

// Runs `door` with `args` and Vetemp.bat from the working directory while
// the door ends with 1. The runner's exit code: 0 after a 0, the door's code
// otherwise, 127 when the door cannot be started; once a signal has told the
// node to end, or the caller's line has gone, nothing more is run, the
// hand-off files are removed and the code is 0 after a 1.
int RunNode(const std::string& door, const std::vector<std::string>& args, const NodeHooks& hooks);

// The whole program: velnode [--door PATH] [--new-call] [--stdio-doors]
// CONFIG [ARGS...].
int VelnodeMain(int argc, char** argv);

}  // namespace runner
