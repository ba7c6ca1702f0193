#include "runner/runner.h"

#include <csignal>
#include <filesystem>
#include <iostream>

#include "platform/dosfile.h"
#include "platform/host.h"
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
    "usage: velnode [--door PATH] CONFIG [ARGS...]\n"
    "Runs a node's batch logic for one caller: starts the door (PATH, default the\n"
    "velmora beside velnode) with CONFIG and ARGS; on exit code 1 runs Vetemp.bat\n"
    "from the working directory and starts the door again; ends with the door's\n"
    "other exit codes (127: the door could not be started). See velnode(1).\n"
    "  velnode --help | --version   this text, or the version\n";

constexpr const char* kBatchFile = "Vetemp.bat";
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
  h.report = [](const std::string& text) { std::cerr << "velnode: " << text << "\n"; };
  h.passedSignal = [] { return host::PassedSignal(); };
  return h;
}

int RunNode(const std::string& door, const std::vector<std::string>& args, const NodeHooks& hooks) {
  std::vector<std::string> argv{door};
  argv.insert(argv.end(), args.begin(), args.end());
  for (;;) {
    const int code = hooks.runProgram(argv);
    if (code < 0) {
      hooks.report("cannot start " + door);
      return kCannotStart;
    }
    if (code != 1) return code;
    // Told to end: the caller's door is not run, nor the door started again.
    const auto signalled = [&hooks] { return hooks.passedSignal && hooks.passedSignal() != 0; };
    if (signalled()) return 0;

    dos::TextReader batch;
    if (!batch.Open(kBatchFile)) {
      // The door's next start reports the missing batch itself.
      hooks.report(std::string("no ") + kBatchFile + " after exit code 1");
      continue;
    }
    std::string line;
    while (batch.ReadLine(line) && !signalled()) {
      const std::string command = BatchCommand(line);
      if (!command.empty()) hooks.runCommand(command);
    }
    if (signalled()) return 0;
  }
}

int VelnodeMain(int argc, char** argv) {
  std::vector<std::string> rest(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Answered here, never passed on to a door as its configuration's name.
  if (!rest.empty() && rest[0] == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (!rest.empty() && rest[0] == "--version") {
    std::cout << "velnode " << VELMORA_VERSION << "\n";
    return 0;
  }
  std::string door;
  if (!rest.empty() && rest[0] == "--door") {
    if (rest.size() < 2) rest.clear();
    else {
      door = rest[1];
      rest.erase(rest.begin(), rest.begin() + 2);
    }
  }
  if (rest.empty()) {
    std::cerr << kUsage;
    return 2;
  }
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
  // A BBS ending the node signals the runner; the door must hear it, not be
  // left running without its runner.
  host::PassSignalsToPrograms();
  return RunNode(door, rest, RealHooks());
}

}  // namespace runner
