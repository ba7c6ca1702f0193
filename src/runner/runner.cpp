// SPDX-License-Identifier: BSD-2-Clause
#include "runner/runner.h"

#include "runner/nodewatch.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/dosfile.h"
#include "platform/fdcheck.h"
#include "platform/host.h"
#include "platform/line.h"
#include "platform/procgroup.h"
#include "platform/rewrite.h"
#include "platform/sysoplog.h"
#include "platform/textreader.h"
#include "platform/visible.h"
#include "velmora_version.h"

namespace runner {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

constexpr const char* kUsage =
    "Usage: velnode [--door PATH] [--new-call] [--stdio-doors] [--menu NAME] CONFIG [ARGS...]\n"
    "Runs a node's batch logic for one caller: starts the door (PATH, default the\n"
    "velmora beside velnode) with CONFIG and ARGS; on exit code 1 runs Vetemp.bat\n"
    "from the working directory and starts the door again; ends with the door's\n"
    "other exit codes (127: the door could not be started). See velnode(1).\n"
    "  --new-call     a new call: hand-off files left by a call that never ended\n"
    "                 are removed, not resumed (the BBS's door command)\n"
    "  --stdio-doors  the programs of Vetemp.bat get the caller's line\n"
    "                 (VELMORA_LINE) as standard input and output\n"
    "  --menu NAME    the menu the call starts in (VELMORA_MENU for the door)\n"
    "  velnode --help | -h | --version   this text, or the version\n"
    "Environment:\n"
    "  VELMORA_LINE  the caller's line (a tcp:HOST:PORT line is connected here,\n"
    "                once per call, and handed on as fd:N)\n"
    "  VELMORA_LOG   the sysop log's file (default: standard error)\n"
    "  VELMORA_NODE  the node number, in the log's lines\n"
    "  VELMORA_WATCH_DIR  the directory of the node's console socket (velwatch)\n"
    "The door and the batch's programs get the whole environment (see velmora(1)).\n";

constexpr const char* kBatchFile = "Vetemp.bat";
constexpr const char* kResumeFile = "Vetemp.tmp";
// The door's terminal answers, kept beside the resume file for a door's return.
constexpr const char* kAnswersFile = "Vetemp.trm";
constexpr int kCannotStart = 127;

}  // namespace

std::string BatchCommand(const std::string& line) {
  std::string command = Trimmed(line);
  if (Upper(command) == "@ECHO OFF") return {};
  // The jump utility writes a CALL with nothing after it; that runs nothing.
  if (Upper(command.substr(0, 4)) == "CALL" && (command.size() == 4 || IsBlank(command[4])))
    command = Trimmed(command.substr(4));
  return command;
}

NodeHooks RealHooks() {
  NodeHooks h;
  h.runProgram = [](const std::vector<std::string>& argv) { return host::RunProgram(argv); };
  h.runCommand = [](const std::string& line) { return host::RunCommandLine(line); };
  h.report = [](const std::string& text) {
    host::WriteAll(2, host::VisibleText("velnode: " + text) + "\n");
  };
  h.passedSignal = [] { return host::PassedSignal(); };
  return h;
}

bool RemoveHandOff(const NodeHooks& hooks, const std::string& why) {
  std::string removed;
  for (const char* name : {kResumeFile, kBatchFile, kAnswersFile}) {
    if (!dos::Exists(name)) continue;
    int error = dos::kOk;
    const std::string shown = dos::HostSpelling(name);
    if (dos::Remove(name, &error)) {
      removed += (removed.empty() ? "" : ", ") + shown;
    } else if (hooks.log) {
      hooks.log("cannot remove " + shown + " (DOS error " + std::to_string(error) + ")");
    }
  }
  if (!removed.empty() && hooks.log) hooks.log(why + ": removed " + removed);
  return !removed.empty();
}

namespace {

bool SameLetters(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// The temporaries of the hand-off files that a rewrite killed before its
// rename left behind; logged with what was removed.
void RemoveDeadHandOffTemporaries(const NodeHooks& hooks) {
  const auto handOff = [](const std::string& name) {
    return SameLetters(name, kResumeFile) || SameLetters(name, kBatchFile) ||
           SameLetters(name, kAnswersFile);
  };
  std::string removed;
  for (const std::string& path : dos::RemoveDeadTemporaries("", handOff))
    removed += (removed.empty() ? "" : ", ") + path;
  if (!removed.empty() && hooks.log)
    hooks.log("a new call: temporaries of a killed rewrite: removed " + removed);
}

}  // namespace

int RunNode(const std::string& door, const std::vector<std::string>& args, const NodeHooks& hooks) {
  std::vector<std::string> argv{door};
  argv.insert(argv.end(), args.begin(), args.end());
  // Told to end, or the caller gone: the caller's door is not run, nor the
  // door started again, and what the door left for its next start goes, so
  // that the next call on the node starts afresh.
  const auto callOver = [&hooks] {
    return (hooks.passedSignal && hooks.passedSignal() != 0) ||
           (hooks.lineGone && hooks.lineGone());
  };
  const auto endCall = [&hooks] {
    RemoveHandOff(hooks, "the call ended while a door ran");
    return 0;
  };
  for (;;) {
    const int code = hooks.runProgram(argv);
    if (code < 0) {
      hooks.report("cannot start " + door);
      return kCannotStart;
    }
    if (code != 1) return code;
    if (callOver()) return endCall();

    dos::TextReader batch;
    if (!batch.Open(kBatchFile)) {
      // The door's next start reports the missing batch itself.
      hooks.report(std::string("no ") + kBatchFile + " after exit code 1");
      continue;
    }
    std::string line;
    while (batch.ReadLine(line) && !callOver()) {
      const std::string command = BatchCommand(line);
      if (!command.empty()) hooks.runCommand(command);
    }
    if (callOver()) return endCall();
  }
}

namespace {

struct Options {
  std::string door;
  bool newCall = false;
  bool stdioDoors = false;
  std::string menu;
  std::vector<std::string> rest;  // CONFIG and what follows
  std::string unknown;            // an argument before CONFIG that is no option
};

bool ParseArguments(int argc, char** argv, Options& o) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--door") {
      if (i + 1 >= args.size()) return false;
      o.door = args[++i];
    } else if (args[i] == "--new-call") {
      o.newCall = true;
    } else if (args[i] == "--stdio-doors") {
      o.stdioDoors = true;
    } else if (args[i] == "--menu") {
      if (i + 1 >= args.size()) return false;
      o.menu = args[++i];
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      o.unknown = args[i];  // a mistyped option, never a configuration's name
      return false;
    } else {
      break;
    }
  }
  o.rest.assign(args.begin() + long(i), args.end());
  return !o.rest.empty();
}

// The node's caller's line, as velnode holds it for the programs it runs.
struct NodeLine {
  int fd = -1;  // the line as one descriptor; -1 when velnode cannot tell
  bool handOn = true;  // the batch's programs need it as their stdio
  bool ok = true;
  std::string error;
};

// VELMORA_LINE as velnode sees it. A "tcp:" line is connected here, once
// for the whole call, and handed to the door and the batch as "fd:N": the
// BBS that offers it serves one connection per door run, and the door is
// started again after every door of the batch.
NodeLine OpenNodeLine(bool forStdioDoors) {
  NodeLine line;
  const std::string value = host::GetEnv("VELMORA_LINE");
  host::LineWords words;
  std::string ignored;  // the door reports a bad line word itself
  if (value.empty() || !host::SplitLineName(value, &words, &ignored)) return line;
  const std::string& base = words.base;
  if (base.rfind("tcp:", 0) == 0) {
    line.fd = host::ConnectTcp(base.substr(4), &line.error);
    if (line.fd < 0) {
      line.ok = false;
      return line;
    }
    host::ShareDescriptor(line.fd);
    const std::string handed = "fd:" + std::to_string(line.fd) + words.suffix;
    ::setenv("VELMORA_LINE", handed.c_str(), 1);
  } else if (base.rfind("fd:", 0) == 0) {
    line.fd = host::LineDescriptorNumber(base);
  } else if (base == "stdio") {
    line.fd = 0;
    line.handOn = false;  // the programs inherit it as it is
  } else if (forStdioDoors) {
    // A device path: opened for the doors alone; the door opens it itself.
    line.fd = host::OpenDeviceForPrograms(base);
  }
  return line;
}

std::string BbsTypeOf(const std::string& config) {
  dos::TextReader reader;
  std::string type;
  if (reader.Open(config)) reader.ReadLine(type);
  return Upper(type);
}

}  // namespace

int VelnodeMain(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  // Answered here, never passed on to a door as its configuration's name.
  if (first == "--help" || first == "-h") {
    host::WriteAll(1, kUsage);
    return 0;
  }
  if (first == "--version") {
    host::WriteAll(1, std::string("velnode ") + VELMORA_VERSION + "\n");
    return 0;
  }
  Options o;
  if (!ParseArguments(argc, argv, o)) {
    if (!o.unknown.empty()) host::WriteAll(2, "velnode: unknown option " + o.unknown + "\n");
    host::WriteAll(2, kUsage);
    return 2;
  }
  if (!o.menu.empty()) ::setenv("VELMORA_MENU", o.menu.c_str(), 1);
  std::string door = o.door;
  if (door.empty()) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) self = std::filesystem::absolute(argc > 0 ? argv[0] : "velnode", ec);
    door = (self.parent_path() / "velmora").string();
  }
  // A ^C typed into a door reaches the runner's process group too; like a
  // shell running a command, the runner lets the door take it and goes on.
  // Programs it starts get the default handling back.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  // A closed standard error or pipe must not end the runner and orphan the
  // door; the programs it starts get the default back.
  std::signal(SIGPIPE, SIG_IGN);
  // A BBS ending the node signals the runner; the door must hear it, not be
  // left running without its runner.
  host::PassSignalsToPrograms();

  const std::string bbsType = BbsTypeOf(o.rest[0]);
  const std::string node = host::GetEnv("VELMORA_NODE");
  NodeHooks hooks = RealHooks();
  hooks.log = [bbsType, node](const std::string& text) {
    host::SysopLog("velnode", node, bbsType, text);
  };
  const NodeLine line = OpenNodeLine(o.stdioDoors);
  if (line.fd == 0) {
    host::NoteCallerDescriptor(0);
    host::NoteCallerDescriptor(1);
  } else {
    host::NoteCallerDescriptor(line.fd);
  }
  // Reports go where the log would write, never onto the caller's line.
  hooks.report = [hooks](const std::string& text) { hooks.log(text); };
  if (!line.ok) {
    // As the door's own start-up errors: logged, exit code 0.
    hooks.log("start-up error: cannot open the caller's line: " + line.error);
    return 0;
  }
  if (o.newCall) {
    RemoveHandOff(hooks, "a new call: left by a call that did not end");
    RemoveDeadHandOffTemporaries(hooks);
  }
  if (line.fd >= 0) {
    const int fd = line.fd;
    hooks.lineGone = [fd] { return host::DescriptorHungUp(fd); };
    host::WatchGroupLine(fd);
  }
  if (o.stdioDoors && line.fd >= 0 && line.handOn) {
    const int fd = line.fd;
    hooks.runCommand = [fd](const std::string& command) {
      return host::RunCommandLine(command, fd);
    };
  }
  return RunWatchedNode(door, o.rest, hooks, node);
}

}  // namespace runner
