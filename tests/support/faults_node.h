// SPDX-License-Identifier: BSD-2-Clause
// Helpers for the fault end-to-end tests: a scratch node with menus of its
// own, a program start whose standard error goes to a file (so the report of
// a fatal stop can be read apart from the screen), and snapshots of every
// file of a node so that "every file as before" can be checked byte for byte.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pty_runner.h"
#include "scratch_dir.h"

namespace testsupport {

// Every regular file under `root`: path relative to it, and its bytes.
using FileSnapshot = std::map<std::string, std::string>;
FileSnapshot SnapshotFiles(const std::string& root);
// What differs between two snapshots, one line per file; empty when equal.
std::string DescribeDifferences(const FileSnapshot& expected, const FileSnapshot& actual);

// A copy of the demo node whose Main menu holds one command of each kind the
// fault tests need, and whose prompt is the plain text "Choose: ".
class FaultNode : public ScratchDir {
 public:
  FaultNode();
  // Removes a file of the node (relative path); missing is fine.
  void Drop(const std::string& relative) const;
  // Makes the node a GAP one whose DOOR.SYS has a remote caller on COM1 at
  // 38400: `name` with `minutes` left, `graphics` "GR" (ANSI) or "NG", `alias`.
  void UseRemoteDoorSys(const std::string& name, int minutes, const std::string& graphics,
                        const std::string& alias) const;
};

// A named pipe for a program's standard error: unlike a file, it is not cut
// by the file-size limit the program runs under.
class StderrPipe {
 public:
  explicit StderrPipe(const std::string& path);
  ~StderrPipe();
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;
  const std::string& Path() const { return path_; }
  // Everything written to it so far.
  std::string Read();

 private:
  std::string path_;
  int fd_ = -1;
  std::string got_;
};

struct FaultLaunch {
  std::vector<std::string> args;    // after the program
  std::vector<std::string> env;     // as PtyOptions::env
  std::vector<std::string> prefix;  // a program the door runs under (setpriv ...)
  std::string cwd;
  std::string stderrPath;  // where the program's standard error goes (a StderrPipe)
};

// Starts `program` under the runner's terminal, with standard error sent to
// `launch.stderrPath`. The program keeps the runner's pid (the shell that
// sets it up execs it).
bool StartWithStderrFile(PtyRunner& run, const std::string& program, const FaultLaunch& launch);

// Logs on locally (the node's Velmora.cfg with /L) and waits for the menu's
// prompt; false with the screen in `why` when it does not come.
bool LocalLogonToPrompt(PtyRunner& run, std::string* why);

// The caller's end of a pseudo-terminal pair whose slave the door opens as
// its line. While it waits for the caller's bytes it keeps the sysop's
// console drained, so that the door never blocks on a full terminal.
class CallerPty {
 public:
  CallerPty();
  ~CallerPty();
  CallerPty(const CallerPty&) = delete;
  CallerPty& operator=(const CallerPty&) = delete;

  bool Ok() const { return master_ >= 0 && !slave_.empty(); }
  const std::string& SlavePath() const { return slave_; }
  const std::string& Received() const { return received_; }
  size_t Mark() const { return received_.size(); }
  // Waits until `needle` came after `from`; false after `timeoutMs`.
  bool WaitFor(const std::string& needle, PtyRunner& console, size_t from, int timeoutMs = 10000);
  void Send(const std::string& bytes);
  // Reads at most `max` bytes of what came, waiting up to `timeoutMs` for
  // some (a caller reading slowly); how many were read.
  size_t ReadUpTo(size_t max, int timeoutMs);
  // The caller hangs up: the master side closes.
  void HangUp();
  // What came, with ESC and control bytes spelt out, for failure messages.
  std::string Seen() const;

 private:
  int master_ = -1;
  std::string slave_;
  std::string received_;
};

// The terminal's picture, one row a line, for failure messages.
std::string PictureText(const PtyRunner& run);

// A door on a FaultNode whose caller is on a second pseudo-terminal, seen
// from the caller's side; the tests give it its drop file and start it.
struct RemoteCallerDoor {
  bool WaitFor(const std::string& needle, int timeoutMs = 10000) {
    return caller.WaitFor(needle, console, from, timeoutMs);
  }
  // What the caller got from now on is what the next WaitFor looks at.
  void Next() { from = caller.Mark(); }
  void Send(const std::string& bytes) {
    Next();
    caller.Send(bytes);
  }
  // Answers the start-up probes as an ANSI terminal without RIPscript, and
  // waits for the menu's prompt.
  bool ToPrompt();
  // The caller's bytes and the console, for failure messages.
  std::string Why() const;

  FaultNode node;
  CallerPty caller;
  PtyRunner console;
  size_t from = 0;
};

}  // namespace testsupport
