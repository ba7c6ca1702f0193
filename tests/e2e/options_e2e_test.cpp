// SPDX-License-Identifier: BSD-2-Clause
// What each program does with its command line before it does anything
// else: -h is --help, an argument that starts with '-' and is no option is a
// usage error (exit code 2, the usage on standard error, nothing started),
// and every usage says "Usage:".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/pty_runner.h"
#include "support/scratch_dir.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::ScratchDir;

struct Outcome {
  int exitCode = -1;
  std::string out, err;
};

// Runs `program` with `args` in `dir`, standard input empty, standard
// output and error into files; killed after ten seconds.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const ScratchDir& dir) {
  Outcome o;
  const std::string outFile = dir / "stdout", errFile = dir / "stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(dir.Path().c_str()) != 0)
      ::_exit(126);
    ::alarm(10);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return o;
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = dir.Read("stdout");
  o.err = dir.Read("stderr");
  return o;
}

TEST(OptionsE2e, HelpAndArgumentsThatAreNoOptions) {
  enum Where { kOut, kErr };
  const struct {
    const char* program;
    std::vector<std::string> args;
    int exitCode;
    Where usage;
    const char* also;  // on the same stream, or null
  } cases[] = {
      {"velmora", {"-h"}, 0, kOut, "VELMORA_LINE"},
      {"velmora", {"--help"}, 0, kOut, "VELMORA_LOG"},
      {"velmora", {"--stdio", "Velmora.cfg"}, 2, kErr, "unknown option --stdio"},
      {"velmora", {"Velmora.cfg", "-L"}, 2, kErr, "unknown option -L"},
      {"velnode", {"-h"}, 0, kOut, "VELMORA_NODE"},
      {"velnode", {"--help"}, 0, kOut, "VELMORA_LINE"},
      {"velnode", {"--stdio-door", "Velmora.cfg"}, 2, kErr, "unknown option --stdio-door"},
      {"velnode", {"--new-call", "-x", "Velmora.cfg"}, 2, kErr, "unknown option -x"},
      {"velhop", {"-h"}, 0, kOut, nullptr},
      {"velhop", {"--help"}, 0, kOut, nullptr},
      {"velhop", {".", "-GAMES"}, 2, kErr, "unknown option -GAMES"},
      {"vellisten", {"-h"}, 0, kOut, nullptr},
      {"vellisten", {"--help"}, 0, kOut, nullptr},
      {"vellisten", {"--prot", "0"}, 2, kErr, "--prot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    ScratchDir dir;
    // A node a door could start on, had the mistyped word been passed on.
    dir.Write("Velmora.cfg", "TRIBBS\r\n.\r\n");
    const Outcome o = RunProgram(BuiltProgram(c.program), c.args, dir);
    EXPECT_EQ(o.exitCode, c.exitCode) << o.out << o.err;
    const std::string& shown = c.usage == kOut ? o.out : o.err;
    const std::string& other = c.usage == kOut ? o.err : o.out;
    EXPECT_NE(shown.find(std::string("Usage: ") + c.program), std::string::npos) << shown;
    if (c.also != nullptr) {
      EXPECT_NE(shown.find(c.also), std::string::npos) << shown;
    }
    EXPECT_EQ(other, "");
  }
}

}  // namespace
