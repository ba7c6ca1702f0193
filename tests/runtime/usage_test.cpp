// SPDX-License-Identifier: BSD-2-Clause
// `velmora --help` and `--version` as the first argument are answered; an
// argument that starts with '-' and is no option is a usage error.
#include "runtime/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_version.h"

namespace {

door::DoorInfo InfoFor(std::vector<std::string> args) {
  std::vector<char*> argv;
  static char program[] = "velmora";
  argv.push_back(program);
  for (std::string& a : args) argv.push_back(a.data());
  return door::DoorCommandLine(int(argv.size()), argv.data());
}

TEST(DoorInfo, HelpVersionAndArgumentsThatAreNoOptions) {
  const std::string usage = "Usage: velmora CONFIG [/L | IRQ]\n";
  const struct {
    std::vector<std::string> args;
    std::string starts;  // empty: the door runs
    int exitCode;
    bool toStderr;
  } cases[] = {
      {{"--version"}, std::string("velmora ") + VELMORA_VERSION + "\n", 0, false},
      {{"--help"}, usage, 0, false},
      {{"-h"}, usage, 0, false},
      {{"--help", "/L"}, usage, 0, false},
      {{}, "", 0, false},
      {{"Velmora.cfg"}, "", 0, false},
      {{"Velmora.cfg", "/L"}, "", 0, false},
      {{"Velmora.cfg", "5"}, "", 0, false},
      {{"-"}, "", 0, false},  // a lone dash is a name
      {{"--HELP"}, "velmora: unknown option --HELP\n" + usage, 2, true},
      {{"--stdio", "Velmora.cfg"}, "velmora: unknown option --stdio\n" + usage, 2, true},
      {{"Velmora.cfg", "-L"}, "velmora: unknown option -L\n" + usage, 2, true},
  };
  for (const auto& c : cases) {
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    const door::DoorInfo info = InfoFor(c.args);
    EXPECT_EQ(info.text.rfind(c.starts, 0), 0u) << shown << ": " << info.text;
    EXPECT_EQ(info.text.empty(), c.starts.empty()) << shown;
    EXPECT_EQ(info.exitCode, c.exitCode) << shown;
    EXPECT_EQ(info.toStderr, c.toStderr) << shown;
  }
  // The help lists the variables the door reads.
  for (const char* name : {"VELMORA_LINE", "VELMORA_NODE", "VELMORA_MENU", "VELMORA_LOG",
                           "VELMORA_CONSOLE"})
    EXPECT_NE(InfoFor({"--help"}).text.find(name), std::string::npos) << name;
}

}  // namespace
