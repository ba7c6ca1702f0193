// SPDX-License-Identifier: BSD-2-Clause
#include "jump/jump.h"

#include <cstdio>

#include "handoff/records/records.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/rewrite.h"
#include "platform/selfpath.h"
#include "platform/textreader.h"
#include "platform/visible.h"
#include "velmora_version.h"

namespace jump {
namespace {

constexpr const char* kUsage =
    "Usage: velhop NODEDIR TARGET [CONFIG]\n"
    "Moves a caller from a Tribbs menu to another Tribbs menu or into a menu of velmora.\n"
    "  NODEDIR  the node directory (nwork\\doors.tmp, nwork\\callers.log, tribbs.sys)\n"
    "  TARGET   TRIBMAIN, TRIBFILE, TRIBMESS, TRIBDOOR, TRIBSYS or TRIBLOG (capitals only)\n"
    "           for a Tribbs menu, anything else for the velmora menu of that name\n"
    "  CONFIG   velmora's configuration file, started from Vetemp.bat (default Velmora.cfg)\n"
    "Exit code 0: back to Tribbs; 1: run Vetemp.bat, which starts velmora in the menu;\n"
    "any other code: a DOS error stopped the jump. See velhop(1).\n"
    "  velhop --help | -h | --version   this text, or the version\n";

constexpr const char* kBanner =
    "Velhop for use with Velmora to \"Jump\" from menu to menu version 2.0";

constexpr int kYellow = 14;
constexpr int kWhite = 15;
constexpr int kLightCyan = 11;

// The local screen. Every piece of text carries its colour and resets the
// terminal after it, so the shell is never left coloured whichever way the
// program ends.
class LocalScreen {
 public:
  explicit LocalScreen(VelhopEnv& env) : env_(env) {}

  void Write(const std::string& text, int foreground) {
    if (!env_.colour) {
      env_.out(text);
      return;
    }
    // PC colour numbers run blue before red; ANSI numbers the other way.
    static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::string sgr = "\x1b[0;";
    if (foreground >= 8) sgr += "1;";
    sgr += "3" + std::to_string(kAnsi[foreground & 7]) + ";40m";
    env_.out(sgr + text + "\x1b[0m");
  }
  void Line(const std::string& text, int foreground) {
    Write(text, foreground);
    env_.out("\n");
  }

 private:
  VelhopEnv& env_;
};

// The fatal I/O stop: one line on standard error, the DOS error as exit code.
// The names in it come from the command line and the node's files, so their
// control bytes are spelt out.
int FatalIo(VelhopEnv& env, int error, const std::string& what) {
  env.err(host::VisibleText("velhop: " + what + ": " + dos::ErrorName(error, "DOS error") +
                            " (DOS error " + std::to_string(error) + ")") +
          "\n");
  return error;
}

// Appends one caller-log line. A log that cannot be opened (missing above
// all) is skipped without a word; a write that fails once it is open stops.
bool AppendLog(VelhopEnv& env, const std::string& logName, const std::string& line, int* exit) {
  int error = dos::kOk;
  if (dos::Append(logName, line + "\r\n", &error)) return true;
  if (error != dos::kWriteFault) return true;
  *exit = FatalIo(env, error, "cannot write " + logName);
  return false;
}

// A line break or Ctrl-Z would end Vetemp.bat's line early and let the rest
// run as a command line of its own.
bool FitsBatchLine(const std::string& text) {
  return text.find_first_of("\r\n\x1a") == std::string::npos;
}

int JumpToTribbs(VelhopEnv& env, LocalScreen& screen, const std::string& node,
                 const records::TribbsTarget& target, const std::string& leaving) {
  int exit = 0;
  if (!AppendLog(env, node + "\\nwork\\callers.log", TribbsJumpLogLine(target.name, leaving),
                 &exit)) {
    return exit;
  }
  screen.Line("Jumping to a Tribbs Menu", kWhite);
  const std::string doors = node + "\\nwork\\doors.tmp";
  int error = dos::kOk;
  if (!records::RewriteNodeWord(doors, records::kTribbsMenu, target.code, &error)) {
    return FatalIo(env, error, "cannot rewrite " + doors);
  }
  return 0;
}

int JumpToDoor(VelhopEnv& env, LocalScreen& screen, const std::string& node,
               const std::string& menu, const std::string& config, int16_t callMinutes,
               const std::string& leaving) {
  if (!FitsBatchLine(config) || !FitsBatchLine(env.doorProgram)) {
    env.err("velhop: the configuration file name or velmora's path holds a line break\n");
    return 0;
  }
  int exit = 0;
  if (!AppendLog(env, node + "\\nwork\\callers.log", DoorJumpLogLine(menu, leaving), &exit)) {
    return exit;
  }

  const std::string tribbsSys = node + "\\tribbs.sys";
  dos::TextReader reader;
  if (!reader.Open(tribbsSys)) return FatalIo(env, reader.Error(), "cannot open " + tribbsSys);
  std::string line;
  for (int i = 0; i < 7; ++i) {
    line.clear();
    reader.ReadLine(line);  // past the end a line reads as empty
  }
  // Only the first seven lines are read, whatever the file's size.
  if (reader.Failed()) return FatalIo(env, reader.Error(), "cannot read " + tribbsSys);
  reader.Close();
  const int16_t minutesLeft = ParseMinutesLeft(line);

  // Both files are synced before their renames, the directory once.
  dos::DirectorySyncs syncs;
  int error = dos::kOk;
  const std::string batch =
      "@ECHO OFF\r\nCALL \r\n" + DoorStartLine(env.doorProgram, config) + "\r\n";
  if (!dos::Rewrite("Vetemp.bat", batch, &error)) {
    return FatalIo(env, error, "cannot write Vetemp.bat");
  }
  records::ResumeRecord resume;
  resume.returning = 0;
  resume.menuName = menu.substr(0, 8);
  resume.minutesLeft = minutesLeft;
  resume.minutesOn = static_cast<int16_t>(callMinutes - minutesLeft);
  resume.minuteOfHour = static_cast<int16_t>(env.clock->Now().minute);
  resume.helpLevel = 3;
  if (!dos::Rewrite("Vetemp.tmp", records::EncodeResume(resume), &error)) {
    return FatalIo(env, error, "cannot write Vetemp.tmp");
  }
  // The door keeps its terminal's answers beside the resume file for a
  // door's return; one left here is from a call that ended in a door, and
  // this start must ask the terminal itself.
  if (dos::Exists("Vetemp.trm")) dos::Remove("Vetemp.trm", &error);

  screen.Write("Changing Menus to Velmora ", kWhite);
  screen.Line(menu, kLightCyan);
  return 1;
}

}  // namespace

int16_t ParseMinutesLeft(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  if (i == line.size()) return 0;
  int32_t value = 0;
  for (; i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    value = value * 10 + (line[i] - '0');
    if (value > 32768) return 0;
  }
  if (negative) value = -value;
  if (value > 32767) return 0;
  return static_cast<int16_t>(value);
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string DoorStartLine(const std::string& doorProgram, const std::string& configFile) {
  return ShellQuote(doorProgram) + " " + ShellQuote(configFile);
}

std::string TribbsJumpLogLine(const std::string& targetName, const std::string& leaving) {
  return "    Selected Tribbs " + targetName + " Menu from the Tribbs " + leaving + " Menu.";
}

std::string DoorJumpLogLine(const std::string& menuName, const std::string& leaving) {
  return "    Selected Velmora " + menuName + " from the Tribbs " + leaving + " Menu.";
}

int RunVelhop(const std::vector<std::string>& args, VelhopEnv& env) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    env.out(kUsage);
    return 0;
  }
  if (args[0] == "--version") {
    env.out(std::string("velhop ") + VELMORA_VERSION + "\n");
    return 0;
  }
  // A node directory or menu never starts with a dash: a mistyped option.
  for (const std::string& arg : args) {
    if (arg.size() > 1 && arg[0] == '-') {
      env.err("velhop: unknown option " + arg + "\n" + kUsage);
      return 2;
    }
  }
  const std::string node = args[0];
  const std::string target = args.size() > 1 ? args[1] : std::string();
  // An empty configuration name could never start the door; take the default.
  const std::string config =
      args.size() > 2 && !args[2].empty() ? args[2] : std::string(kDefaultConfig);

  LocalScreen screen(env);
  screen.Line(kBanner, kYellow);

  const std::string doors = node + "\\nwork\\doors.tmp";
  std::vector<uint8_t> record;
  int error = dos::kOk;
  if (!dos::ReadRecord(doors, records::kNodeRecordSize, 0, record, &error)) {
    // Opened but too short or unreadable is a read fault; not there at all
    // means Tribbs left no work record and there is nothing to do.
    if (error == dos::kReadFault) return FatalIo(env, error, "cannot read " + doors);
    return 0;
  }
  const std::string leaving = records::TribbsMenuName(dos::GetLe16(record, records::kTribbsMenu));

  if (const records::TribbsTarget* tribbs = records::FindTribbsTarget(target)) {
    return JumpToTribbs(env, screen, node, *tribbs, leaving);
  }
  return JumpToDoor(env, screen, node, target, config, dos::GetLe16(record, records::kCallMinutes),
                    leaving);
}

int VelhopMain(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  host::SystemClock clock;
  VelhopEnv env;
  env.out = [](const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  };
  env.err = [](const std::string& s) {
    std::fflush(stdout);
    std::fwrite(s.data(), 1, s.size(), stderr);
  };
  env.colour = host::StdoutIsTerminal();
  env.clock = &clock;
  const std::string dir = host::SelfDirectory();
  env.doorProgram = dir.empty() ? "velmora" : dir + "/velmora";
  return RunVelhop(args, env);
}

}  // namespace jump
