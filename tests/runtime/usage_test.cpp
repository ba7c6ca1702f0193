// `velmora --help` and `--version` are answered only as the one argument;
// with anything beside them the word is a configuration file's name.
#include "runtime/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_version.h"

namespace {

std::string InfoFor(std::vector<std::string> args) {
  std::vector<char*> argv;
  static char program[] = "velmora";
  argv.push_back(program);
  for (std::string& a : args) argv.push_back(a.data());
  return door::DoorInfoText(int(argv.size()), argv.data());
}

TEST(DoorInfo, OnlyTheOneArgumentIsAnswered) {
  EXPECT_EQ(InfoFor({"--version"}), std::string("velmora ") + VELMORA_VERSION + "\n");
  EXPECT_EQ(InfoFor({"--help"}).rfind("Usage: velmora CONFIG [/L | IRQ]\n", 0), 0u);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--help", "/L"}, {"--version", "5"}, {"-h"}, {"--HELP"}, {"Velmora.cfg"}}) {
    EXPECT_EQ(InfoFor(args), "") << (args.empty() ? "(none)" : args[0]);
  }
}

}  // namespace
