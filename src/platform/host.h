// SPDX-License-Identifier: BSD-2-Clause
// The host: the one place that holds the clock, the local keyboard, the
// caller's line device, the local screen and its renderer, and the speaker;
// the blocking wait; signals; terminal modes; running the sysop's shell.
// The programs wire in the real parts in main; tests wire in fakes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/line.h"
#include "platform/screen.h"

namespace host {

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void Tone(int hz) = 0;
  virtual void Off() = 0;
};

// The Linux console speaker when the controlling terminal is a virtual
// console; silent elsewhere.
class ConsoleSpeaker : public Speaker {
 public:
  ConsoleSpeaker();
  ~ConsoleSpeaker() override;
  void Tone(int hz) override;
  void Off() override;

 private:
  int fd_ = -1;
};

// Waits until local input or line input may be ready, a signal came, or
// `maxMs` passed. The real one flushes the renderer and blocks in poll(); the
// fake advances the fake clock.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void Wait(int maxMs) = 0;
  // Waits until the line device can take more bytes, a local key may be
  // there, a signal came, or `maxMs` passed.
  virtual void WaitWritable(int maxMs) = 0;
};

class PollWaiter : public Waiter {
 public:
  void Wait(int maxMs) override;
  void WaitWritable(int maxMs) override;
};

struct Host {
  Clock* clock = nullptr;
  KeyboardSource* keyboard = nullptr;
  LineDevice* line = nullptr;  // null until the port is opened; stays null when local
  LocalScreen screen;
  Renderer* renderer = nullptr;  // null: nothing is rendered
  Speaker* speaker = nullptr;
  Waiter* waiter = nullptr;
  // Runs before the process blocks or sleeps (the port layer hands over the
  // output it has gathered); null for none.
  void (*beforeWait)() = nullptr;
};

// The one host of the process.
Host& TheHost();

// Signals: SIGTERM, SIGINT and SIGHUP are caught and reported here; the wait
// returns at once when one comes. SIGPIPE is ignored. SIGWINCH (the sysop's
// terminal changed its size) only wakes the wait and is counted.
void InstallSignalHandlers();
// From now on the death of the process that started the program counts as
// a SIGHUP (see PendingSignal); a parent-death signal wakes the wait for it.
void WatchParentDeath();
// The first signal that came and has not been taken, or 0. Once the parent
// is watched and has died (the program is another's child now), SIGHUP.
int PendingSignal();
// Forgets the pending signal once it has been acted on.
void ClearPendingSignal();
// SIGHUPs so far, taken or not: a stdio line has lost its carrier once the
// count moved past what it was at the line's opening.
int HangupSignalCount();
// SIGWINCHs so far: the renderer draws the whole console again when it moved.
int WindowChangeCount();
// Descriptor that becomes readable when a signal comes (for poll).
int SignalFd();
// Empties the signal pipe once its wake-up has been seen.
void DrainSignalFd();

// Terminal modes of the local keyboard: raw for the whole run, normal again
// at every end and while the shell runs. Harmless when stdin is no terminal.
void TerminalRaw();
void TerminalRestore();
// Raw mode for standard input when it is the caller's line: output bytes
// also pass untranslated. TerminalRestore undoes it like TerminalRaw.
void TerminalRawForLine();
// The rows and columns of the terminal on `fd`; false when it is none or
// does not know.
bool TerminalSize(int fd, int* rows, int* cols);

// Runs COMSPEC, else SHELL, else /bin/sh, with the terminal in its normal
// mode, and waits for it. False when it could not be started.
bool RunShell();

// Wires the real parts into TheHost() for a program run: the system clock,
// standard input as the keyboard (raw mode when a terminal), a terminal
// renderer when standard output is a terminal, the poll waiter, the console
// speaker, the signal handlers. When VELMORA_LINE names the stdio line,
// standard output is the caller's from the start, so the local screen is
// rendered only onto VELMORA_CONSOLE (if set), start-up errors included;
// on any other line VELMORA_CONSOLE, when set, takes standard output's place.
void InstallRealHost();
bool StdinIsTerminal();
// The terminal VELMORA_CONSOLE names for node `node` (VELMORA_NODE): a
// value with %N has the node number put in its place; a directory names
// its entry nodeN; anything else is one terminal. Empty when a pattern or
// a directory has no node number to go on (never one terminal for all).
std::string ConsoleTerminalFor(const std::string& value, const std::string& node);
bool StdoutIsTerminal();
// For a caller on standard input and output ("stdio" line): no local
// keyboard, and the local screen rendered only onto the terminal that
// VELMORA_CONSOLE names (nothing when unset); standard input keeps the raw
// mode, with output translation off as the caller's line needs it. Called
// by the port layer once OpenLine("stdio...") has succeeded.
void UseStdioLine();
// Standard input and output may be the caller's though no line is open (a
// stdio host, VELMORA_LINE mistyped): the local screen leaves standard
// output for the VELMORA_CONSOLE terminal (or nothing), and the log leaves
// a standard error that is the same file as either.
void KeepOffStandardStreams();

// Writes a report line (a fatal stop's) where the sysop reads it: standard
// error, unless the caller's line is standard input and output and standard
// error is that same terminal or file; then the VELMORA_CONSOLE terminal, or
// nowhere. Control bytes in it are spelt out (VisibleText); a final line
// end stays a line end.
void ReportToSysop(const std::string& text);

// Runs a program with its arguments (no shell) and waits; its exit code, or
// -1 when it could not be started (128 + n when killed by signal n).
int RunProgram(const std::vector<std::string>& argv);
// Runs one command line through /bin/sh -c in a process group of its own
// and waits until the whole group has gone (RunInOwnGroup); its exit code.
// With `stdioFd` not -1 the program's standard input and output are that
// descriptor (the caller's line, for a door that talks on stdio).
int RunCommandLine(const std::string& line, int stdioFd = -1);
// True when the peer of a socket or terminal descriptor has gone (a caller
// who hung up); false while it is there, or when that cannot be told.
bool DescriptorHungUp(int fd);
// Lets programs started from now on inherit `fd` (it stays open across exec).
void ShareDescriptor(int fd);
// Programs started from now on no longer inherit `fd`.
void UnshareDescriptor(int fd);
// Opens a serial device or terminal for reading and writing, as the
// standard input and output of programs run on it; -1 when it cannot be.
int OpenDeviceForPrograms(const std::string& path);
// For a program that runs others on its behalf (the node runner): from now
// on SIGTERM and SIGHUP are passed on to the program that RunProgram or
// RunCommandLine is running, so that it ends as it would have, and are
// remembered. PassedSignal is the first such signal, or 0. The death of the
// runner's own parent (the BBS) counts as a SIGHUP passed on.
void PassSignalsToPrograms();
int PassedSignal();
// Value of an environment variable, or empty.
std::string GetEnv(const std::string& name);

}  // namespace host
