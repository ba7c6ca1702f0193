// SPDX-License-Identifier: BSD-2-Clause
// The door session: everything the runtime knows about the caller and the
// connection, the start-up from the configuration and drop file, and the one
// exit path that every end of the program takes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace door {

// Texts are CP437 bytes; fixed capacities are cut on assignment.
std::string Cut(const std::string& text, size_t capacity);

// The runtime's one state record. Filled by DoorStart; afterwards the caller
// data changes only through the menu engine (doorTitle, ansiEnabled, the
// resumed timeLimit) and the sysop's F6/F7 keys (timeLimit).
struct DoorSession {
  // Caller and session data.
  std::string callerName;
  std::string callerFirstName;
  std::string doorTitle;
  std::string callerCity;
  std::string callerPhone;
  bool ansiEnabled = true;
  int16_t securityLevel = 0;
  int32_t baudRate = 0;  // 0: local session, nothing goes to the port
  int16_t timeLimit = 60;
  std::string bbsName;
  std::string sysopName;
  int32_t lockedBaudRate = 0;
  std::string dropFilePath;  // configuration line 2 with a trailing "\"
  std::string callerAlias;
  int16_t nodeNumber = 1;
  int16_t nonstandardIrq = 0;
  bool portOpen = false;
  int16_t comPort = 0;
  uint16_t sessionStartHour = 0, sessionStartMinute = 0, sessionStartSecond = 0;

  // Port, interrupt and multitasker state (runtime/port).
  uint16_t portBase = 0;
  uint16_t irqVector = 0;
  uint16_t irqMask = 0;
  uint16_t picBase = 0;
  uint16_t usesSecondPic = 0;
  uint16_t rxTail = 0;
  uint16_t rxHead = 0;
  std::array<uint8_t, 1024> rxBuffer{};
  uint32_t savedIrqHandler = 0;
  bool ctsFlowControl = true;
  bool xonXoffEnabled = true;
  bool xoffReceived = false;
  int16_t multitasker = 0;

  // Local screen state.
  uint16_t videoSegment = 0xB800;
  int16_t savedCursorRow = 1, savedCursorColumn = 1;
  std::string escapeBuffer;
  int16_t savedCursorShape = -1;
  bool statusLineEnabled = true;
  bool statusHelpShown = false;
  bool inChat = false;
  std::array<uint8_t, 4000> shellScreenSave{};
  std::array<uint8_t, 4000> chatScreenSave{};
  std::array<uint8_t, 640> chatRowSave{};

  // Exit bookkeeping: true once DoorExit has run.
  bool exitDone = false;
  // An end of the session is under way (its message is being written); a
  // signal arriving meanwhile changes nothing.
  bool sessionEnding = false;

  // Host side (not in the DOS record): the configuration file name exactly as
  // given on the command line.
  std::string configFile;
  // The configuration's lines as the start read them (the first seven and
  // the menu titles after them), for the menu door's routines for the rest
  // of the run; configKept is false until then (the routines then read the
  // file themselves). configError: a read that failed once the file was
  // open, kept for the title table's fatal stop.
  std::vector<std::string> configLines;
  bool configKept = false;
  int configError = 0;
  // The caller's line named by the drop file (DOOR32.SYS gives "fd:N");
  // empty when the port number decides.
  std::string lineSpec;
  // Local keys the sysop typed while a send waited, kept for the next key
  // wait (an extended key as 0 and its scan code); runtime/input.
  std::string heldLocalKeys;
  // The caller's screen rows as a cursor report at start-up gave them (the
  // answers file keeps them for a door's return); 0 when not known.
  int reportedRows = 0;
  // For the sysop's log: configuration line 1 upper-cased once read, and
  // whether a drop file has given the node number.
  std::string bbsType;
  bool nodeKnown = false;
  // The DORINFOn.DEF read in place of a missing DORINFO1.DEF ("dorinfo2.def"),
  // empty otherwise: its time line is brought up to date with the others.
  std::string numberedDorinfo;
};

// The one session of the process.
DoorSession& Session();
// Puts the session back to its initial values (tests).
void ResetSession();

// Thrown by DoorHalt and caught by the program's main, which then runs
// DoorExit and ends with the code; so every end takes one path. Nothing else
// may catch it.
struct DoorHaltSignal {
  enum class Kind { kEnd, kStartupError, kFatalStop };
  int exitCode;
  std::string report;  // one-line report for standard error; empty for none
  Kind kind = Kind::kEnd;
  std::string logReason;  // what the sysop's log says of this end
};

// Ends the program with an exit code through the normal exit path; `reason`
// is what the sysop's log gives for the end.
[[noreturn]] void DoorHalt(int exitCode, const std::string& reason = {});
// The fatal I/O stop: DoorExit runs, then the one-line report goes to
// standard error (never to the caller) and the program ends with the DOS
// error code.
[[noreturn]] void DoorFatalIo(int dosError, const std::string& what);
// The same, for an operation on a file: the report names the file as the
// file system spells it ("cannot read" and "node\nwork\doors.tmp" give
// "cannot read /bbs/node2/nwork/doors.tmp").
[[noreturn]] void DoorFatalIo(int dosError, const std::string& action, const std::string& dosName);
// Start-up error: two BEL and the FEh line on the local screen, exit code 0.
// The sysop's log gets `logText` (the message itself when empty), where
// paths are spelt as the file system has them.
[[noreturn]] void DoorStartupError(const std::string& messageAfterFeh,
                                   const std::string& logText = {});
// A line for the sysop's log now (the drop file the door chose, say); true
// when it went to standard error (no log file).
bool DoorLog(const std::string& reason);

// Runs once before the menu door's code: configuration lines 1-5, drop file
// or local logon, port open and programmed, start time, screen prepared,
// status line drawn. Does not return on failure (DoorHalt).
void DoorStart(int argc, char** argv);
// The exit procedure; runs exactly once at every end (later calls do nothing).
void DoorExit();

// Whole program wrapper for main(): installs signal handlers, runs `body`
// (DoorStart and the menu door), catches DoorHaltSignal, runs DoorExit,
// prints the report, restores the terminal; returns the exit code.
int DoorRunProgram(int argc, char** argv, void (*body)(int, char**));

std::string UpperCaseText(const std::string& text);
// TRUE when the name is not empty and the file opens for reading and writing.
bool FileExists(const std::string& dosName);

// Reads configuration lines 1-5 into the session (step 4 of DoorStart) and
// keeps the lines the menu door reads later; exposed for tests.
void ReadDoorConfiguration(int argc, char** argv);
// How many configuration lines the start keeps: seven, then up to 400 menu
// titles.
constexpr size_t kKeptConfigurationLines = 7 + 400;

}  // namespace door
