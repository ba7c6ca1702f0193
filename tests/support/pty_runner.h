// SPDX-License-Identifier: BSD-2-Clause
// Runs a built program under a pseudo-terminal for end-to-end tests: the
// program sees a real terminal on standard input, output and error; the
// test writes keys to it and reads what the terminal received. Every wait is
// bounded, and a program still running when the runner goes away is killed.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct PtyOptions {
  std::vector<std::string> args;  // after the program name
  // "NAME=value" entries added to (or replacing in) the test's environment;
  // "NAME" alone removes the variable.
  std::vector<std::string> env;
  std::string cwd;  // empty: the test's working directory
  int rows = 25, cols = 80;
};

class PtyRunner {
 public:
  PtyRunner() = default;
  ~PtyRunner();
  PtyRunner(const PtyRunner&) = delete;
  PtyRunner& operator=(const PtyRunner&) = delete;

  // Starts the program; false (with Error() set) when it could not be.
  bool Start(const std::string& program, const PtyOptions& options = {});
  const std::string& Error() const { return error_; }

  // Sends bytes as if typed at the terminal.
  bool Write(const std::string& bytes);
  // Reads until `needle` appears in the output from `from` on (default: the
  // whole output) or `timeoutMs` passes; true when it appeared.
  bool WaitFor(const std::string& needle, int timeoutMs = 5000, size_t from = 0);
  // Reads whatever arrives within `ms`.
  void Drain(int ms);
  // Waits up to `timeoutMs` for more output; true when some came.
  bool ReadMore(int timeoutMs);
  // Everything the terminal received so far.
  const std::string& Output() const { return output_; }

  // Waits up to `timeoutMs` for the program to end, reading its output
  // meanwhile. Its exit code, 128 + n when a signal n ended it, or -1 when
  // it did not end in time (it is then killed).
  int WaitExit(int timeoutMs = 10000);
  bool Running();
  int Pid() const { return pid_; }
  // Sends a signal to the program.
  void Signal(int sig);
  // Changes the terminal's size, as a window being resized does.
  bool Resize(int rows, int cols);

  // The terminal's line discipline as the program left it: canonical input
  // and echo on, as a shell expects.
  bool TerminalInNormalMode() const;

 private:
  void Close();
  bool ReadSome(int timeoutMs);  // false on time-out
  bool Reap(bool block);

  int master_ = -1;
  int slave_ = -1;  // kept open so the terminal's modes outlive the program
  int pidfd_ = -1;
  int pid_ = -1;
  int status_ = -1;
  bool exited_ = false;
  std::string output_;
  std::string error_;
};

// Path of a program in the build tree (VELMORA_BIN_DIR).
std::string BuiltProgram(const std::string& name);

}  // namespace testsupport
