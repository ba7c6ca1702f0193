// SPDX-License-Identifier: BSD-2-Clause
// The door session: the one state record, the start-up from the
// configuration file and the drop file (or the local logon), and the single
// exit path that every end of the program takes.
#include "runtime/session.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/watch.h"
#include "platform/sysoplog.h"
#include "platform/textreader.h"
#include "runtime/console.h"
#include "runtime/dropfiles.h"
#include "runtime/input.h"
#include "runtime/port.h"
#include "runtime/status.h"
#include "runtime/usage.h"

namespace door {
namespace {

DoorSession g_session;

constexpr char kFeh = char(0xFE);
// Exit codes for an end that no routine chose: the PC runtime's codes for
// heap overflow and for any other run-time error. Never 1, which would send
// the node's batch logic off to run a door.
constexpr int kExitOutOfMemory = 203;
constexpr int kExitRuntimeError = 255;

host::LocalScreen& Screen() { return host::TheHost().screen; }

// Start-up texts are shown as they stand: a control byte in them (a binary
// configuration file's first line) shows as its glyph and is never acted on.
void LocalLiteralLine(const std::string& text) {
  for (char c : text) Screen().PutGlyph(uint8_t(c));
  Screen().Write('\r');
  Screen().Write('\n');
}

void LocalLine(const std::string& text) { LocalWrite(text + "\r\n"); }

// Line 5: the token's decimal value, from the first line from line 5 on
// that is not blank (`lines` holds what was kept, `rest` reads on past
// them). A token that is not a number, does not fit in 32 bits or is
// negative makes the configuration unusable.
bool ReadLockedRate(const std::vector<std::string>& lines, dos::TextReader& rest, int32_t& rate) {
  rate = 0;
  std::string more;
  for (size_t i = 4;; ++i) {
    if (i >= lines.size() && !rest.ReadLine(more)) break;
    const std::string& line = i < lines.size() ? lines[i] : more;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    size_t end = start;
    while (end < line.size() && uint8_t(line[end]) > ' ') ++end;
    std::string token = line.substr(start, end - start);
    size_t pos = 0;
    bool negative = false;
    if (token[0] == '+' || token[0] == '-') {
      negative = token[0] == '-';
      pos = 1;
    }
    if (pos == token.size()) return false;
    int64_t value = 0;
    for (; pos < token.size(); ++pos) {
      if (token[pos] < '0' || token[pos] > '9') return false;
      value = value * 10 + (token[pos] - '0');
      if (value > INT32_MAX) return false;
    }
    if (negative && value != 0) return false;
    rate = int32_t(value);
    return true;
  }
  return true;  // no line 5: not locked
}

// The second argument's decimal value; anything that is not a whole number
// (such as "/L") gives 0.
bool ParseIrq(const std::string& text, int64_t& value) {
  value = 0;
  size_t pos = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    pos = 1;
  }
  if (pos == text.size()) return false;
  for (; pos < text.size(); ++pos) {
    if (text[pos] < '0' || text[pos] > '9') {
      value = 0;
      return false;
    }
    if (value < 100000) value = value * 10 + (text[pos] - '0');
  }
  if (negative) value = -value;
  return true;
}

// A local logon's start-up errors are the sysop's at the keyboard.
bool startingLocally = false;

bool IsLocalLogon(int argc, char** argv) { return argc > 2 && UpperCaseText(argv[2]) == "/L"; }

}  // namespace

std::string Cut(const std::string& text, size_t capacity) { return text.substr(0, capacity); }

DoorSession& Session() { return g_session; }
void ResetSession() { g_session = DoorSession{}; }

std::string UpperCaseText(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool FileExists(const std::string& dosName) {
  return !dosName.empty() && dos::CanOpenReadWrite(dosName);
}

void DoorHalt(int exitCode, const std::string& reason) {
  throw DoorHaltSignal{exitCode, {}, DoorHaltSignal::Kind::kEnd, reason};
}

void DoorFatalIo(int dosError, const std::string& what) {
  const std::string report =
      "I/O error " + NumberText(dosError) + " (" + dos::ErrorName(dosError, "I/O error") + "): " + what;
  throw DoorHaltSignal{dosError, report, DoorHaltSignal::Kind::kFatalStop, report};
}

void DoorFatalIo(int dosError, const std::string& action, const std::string& dosName) {
  DoorFatalIo(dosError, action + " " + dos::HostSpelling(dosName));
}

bool DoorLog(const std::string& reason) {
  const DoorSession& s = Session();
  std::string node = host::GetEnv("VELMORA_NODE");
  if (s.nodeKnown) node = NumberText(s.nodeNumber);
  return host::SysopLog("velmora", node, s.bbsType, reason);
}

void DoorStartupError(const std::string& messageAfterFeh, const std::string& logText) {
  host::Host& h = host::TheHost();
  // Named a line it has not opened, the door may have the caller on its
  // standard input and output (a stdio host, a mistyped name): the error is
  // for the log and the sysop's console, never for them.
  if (!startingLocally && h.line == nullptr && !host::GetEnv("VELMORA_LINE").empty())
    host::KeepOffStandardStreams();
  // The renderer takes bells from before its first picture for old ones;
  // drawn first, so that these two ring.
  if (h.renderer) h.renderer->Flush(h.screen);
  LocalWrite("\a\a");
  LocalLiteralLine(Cut(kFeh + messageAfterFeh, 255));
  const std::string& text = logText.empty() ? messageAfterFeh : logText;
  throw DoorHaltSignal{0,
                       {},
                       DoorHaltSignal::Kind::kStartupError,
                       text.substr(std::min(text.find_first_not_of(' '), text.size()))};
}

void ReadDoorConfiguration(int argc, char** argv) {
  DoorSession& s = Session();
  if (argc < 2) DoorStartupError(" ERROR: Config file name not specified on command line!");
  std::string name = argv[1];
  s.configFile = name;
  dos::TextReader reader;
  if (!reader.Open(name)) DoorStartupError(" ERROR: Unable to open file '" + name + "'!");
  // Read once: the menu door's routines take their lines from here.
  std::vector<std::string>& lines = s.configLines;
  lines.clear();
  for (std::string line; lines.size() < kKeptConfigurationLines && reader.ReadLine(line);)
    lines.push_back(line);
  s.configError = reader.Failed() ? reader.Error() : dos::kOk;
  s.configKept = true;
  const auto lineAt = [&lines](size_t number) {
    return number <= lines.size() ? lines[number - 1] : std::string();
  };
  const std::string bbsType = lineAt(1);
  s.dropFilePath = lineAt(2);
  s.bbsName = lineAt(3);
  s.sysopName = lineAt(4);
  s.bbsType = UpperCaseText(bbsType);
  int32_t rate = 0;
  if (!ReadLockedRate(lines, reader, rate))
    DoorStartupError(" Error in configuration file '" + name + "'!");
  s.lockedBaudRate = rate;
  reader.Close();

  if (IsLocalLogon(argc, argv)) {
    LocalLine(std::string(1, kFeh) + " Local Logon");
    do {
      LocalWrite(std::string(1, kFeh) + " Please enter your name: ");
      s.callerName = LocalReadLine();
    } while (s.callerName.empty());
    return;
  }

  if (s.dropFilePath.empty() || s.dropFilePath.back() != '\\') s.dropFilePath += '\\';
  std::string keyword = UpperCaseText(bbsType);
  bool known = false;
  {
    // The drop file's names (its look, its open, its name for the log):
    // one listing of its directory.
    const dos::ListingScope listing;
    // A NUL would cut the keyword short on its way to the reader table.
    known = keyword.find('\0') == std::string::npos && RunDropFileReader(keyword.c_str());
  }
  if (!known) DoorStartupError(" Error in configuration--invalid BBS type '" + keyword + "'!");
  if (s.lockedBaudRate != 0)
    LocalLine(std::string(1, kFeh) + " Serial port locked at: " + NumberText(s.lockedBaudRate));
}

void DoorStart(int argc, char** argv) {
  DoorSession& s = Session();
  host::Host& h = host::TheHost();
  startingLocally = IsLocalLogon(argc, argv);
  s.multitasker = DetectMultitasker();
  s.exitDone = false;

  ReadDoorConfiguration(argc, argv);

  size_t blank = s.callerName.find(' ');
  s.callerFirstName = blank == std::string::npos ? s.callerName : s.callerName.substr(0, blank);

  if (argc > 2) {
    int64_t irq = 0;
    ParseIrq(argv[2], irq);
    if (irq < 0 || irq > 15) DoorStartupError(" ERROR: Invalid Nonstandard IRQ!");
    s.nonstandardIrq = int16_t(irq);
  }

  if (!IsLocalLogon(argc, argv)) PortOpenSessionLine();
  if (s.portOpen) PortConfigure(s.lockedBaudRate != 0 ? s.lockedBaudRate : s.baudRate, 8, 0, 1);

  host::TimeOfDay now = h.clock->Now();
  s.sessionStartHour = uint16_t(now.hour);
  s.sessionStartMinute = uint16_t(now.minute);
  s.sessionStartSecond = uint16_t(now.second);

  host::LocalScreen& screen = h.screen;
  screen.attribute = 7;
  screen.SetWindow(1, 1, host::kScreenCols, host::kScreenRows);
  screen.ClearWindow();
  screen.SetWindow(1, 1, host::kScreenCols, 23);
  DoorStatusLine(true);
  // Which file and caller this start took: a node whose configuration
  // still names the demo's drop file shows it at once.
  if (startingLocally) {
    DoorLog("local logon, caller " + s.callerName);
  } else {
    DoorLog("drop file " + DropFileRead() + ", caller " + s.callerName);
  }
}

void DoorExit() {
  DoorSession& s = Session();
  if (s.exitDone) return;
  s.exitDone = true;
  DoorSetColor(7, 0);
  if (s.portOpen) PortClose();
  PortFlush();  // a line opened without the port record still gets its last bytes
  host::LocalScreen& screen = host::TheHost().screen;
  screen.attribute = 7;
  screen.SetWindow(1, 24, host::kScreenCols, 25);
  screen.ClearWindow();
}

int DoorRunProgram(int argc, char** argv, void (*body)(int, char**)) {
  // Answered before the terminal or the screen is touched.
  if (const DoorInfo info = DoorCommandLine(argc, argv); !info.text.empty()) {
    std::fputs(info.text.c_str(), info.toStderr ? stderr : stdout);
    return info.exitCode;
  }
  host::InstallRealHost();
  int code = 0;
  std::string report;
  std::string logLine;
  try {
    body(argc, argv);
  } catch (const DoorHaltSignal& halt) {
    code = halt.exitCode;
    report = halt.report;
    switch (halt.kind) {
      case DoorHaltSignal::Kind::kStartupError:
        logLine = "start-up error: " + halt.logReason;
        break;
      case DoorHaltSignal::Kind::kFatalStop:
        logLine = "fatal stop, exit code " + NumberText(code) + ": " + halt.logReason;
        break;
      case DoorHaltSignal::Kind::kEnd:
        logLine = "session ended, exit code " + NumberText(code) +
                  (halt.logReason.empty() ? std::string() : ": " + halt.logReason);
        break;
    }
  } catch (const std::bad_alloc&) {
    code = kExitOutOfMemory;
    report = "out of memory";
  } catch (const std::exception& e) {
    code = kExitRuntimeError;
    report = std::string("run-time error: ") + e.what();
  } catch (...) {
    code = kExitRuntimeError;
    report = "run-time error";
  }
  if (logLine.empty()) logLine = "fatal stop, exit code " + NumberText(code) + ": " + report;
  try {
    DoorExit();
  } catch (const DoorHaltSignal&) {
    // An end requested while the exit procedure runs changes nothing.
  } catch (const std::exception&) {
  }
  host::Host& h = host::TheHost();
  if (h.renderer) h.renderer->Finish(h.screen);
  host::WatchEnd(code, logLine);
  host::TerminalRestore();
  // Without a log file the log line is on standard error already, and it
  // says what the report would: one line for the failure.
  const bool loggedOnStderr = DoorLog(logLine);
  if (!report.empty() && !loggedOnStderr) {
    std::string line = std::string(argc > 0 ? argv[0] : "velmora") + ": " + report + "\n";
    // The sysop's, never the caller's, even when the caller's line is stdio.
    host::ReportToSysop(line);
  }
  return code;
}

}  // namespace door
