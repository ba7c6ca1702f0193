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
};

// The hooks of a real run: host::RunProgram, host::RunCommandLine, stderr,
// host::PassedSignal.
NodeHooks RealHooks();

// Runs `door` with `args` and Vetemp.bat from the working directory while
// the door ends with 1. The runner's exit code: 0 after a 0, the door's code
// otherwise, 127 when the door cannot be started; once a signal has told the
// node to end, nothing more is run and the code is 0 after a 1.
int RunNode(const std::string& door, const std::vector<std::string>& args, const NodeHooks& hooks);

// The whole program: velnode [--door PATH] CONFIG [ARGS...].
int VelnodeMain(int argc, char** argv);

}  // namespace runner
