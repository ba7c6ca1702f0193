// velhop as built: from a Tribbs menu into a menu of the door through the
// node runner, and its local-screen colours on a terminal only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "support/pty_runner.h"
#include "support/scratch_dir.h"
#include "support/vt_screen.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;
using testsupport::SourcePath;
using testsupport::VtScreen;

// Stands in for Tribbs: the caller's first menu choice runs velhop, and
// when the node comes back to Tribbs the caller logs off.
const char* kTribbs = R"(#!/bin/sh
if [ -e tribbs-ran ]; then exit 0; fi
: > tribbs-ran
exec "$VELHOP" . GAMES "$1"
)";

std::string DoorsTmp(int16_t callMinutes) {
  std::string rec(256, '\0');
  rec[6] = static_cast<char>(callMinutes & 0xff);
  rec[7] = static_cast<char>(callMinutes >> 8);
  return rec;  // tribbsMenu 0: the caller is in Tribbs's Door menu
}

std::string ScreenText(const std::string& output) {
  VtScreen vt;
  vt.Feed(output);
  std::string text;
  for (int y = 1; y <= 25; ++y) text += vt.Row(y) + "\n";
  return text;
}

TEST(JumpE2e, JumpsIntoTheDoorsMenuWithTheMinutesCarriedOver) {
  ScratchDir node(SourcePath("demo"));
  std::string cfg = node.Read("Velmora.cfg");
  node.Write("Velmora.cfg",
             cfg + (cfg.empty() || cfg.back() == '\n' ? "" : "\r\n") + "GAMES,Arcade\r\n");
  node.Write("TRIBBS.SYS",
             "1\r\nDemo Caller\r\n\r\n100\r\nN\r\nN\r\n42\r\n\r\n\r\n\r\n1\r\n0\r\n0\r\n");
  node.Write("nwork/doors.tmp", DoorsTmp(60));
  node.Write("nwork/callers.log", "");
  node.Write("GAMES.mnu", "0,EXIT,Q,\r\n");
  node.Write("prompt.def", "[@MENU@] left @TIMELEFT@ on @TIMEON@: ");
  node.Write("tribbs.sh", kTribbs);
  std::filesystem::permissions(node / "tribbs.sh", std::filesystem::perms::owner_all);

  PtyRunner run;
  PtyOptions options;
  options.args = {"--door", node / "tribbs.sh", "Velmora.cfg"};
  options.env = {"VELHOP=" + BuiltProgram("velhop"), "VELMORA_LINE"};
  options.cwd = node.Path();
  ASSERT_TRUE(run.Start(BuiltProgram("velnode"), options)) << run.Error();

  ASSERT_TRUE(run.WaitFor("Arcade Menu", 20000)) << ScreenText(run.Output());
  run.Drain(300);
  const std::string screen = ScreenText(run.Output());
  // A minute may turn between the jump and the door's start.
  EXPECT_TRUE(std::regex_search(screen, std::regex(R"(\[Arcade Menu\] left (42 on 18|41 on 19):)")))
      << screen;
  EXPECT_FALSE(node.Exists("Vetemp.tmp"));  // the door's resume took it
  EXPECT_FALSE(node.Exists("Vetemp.bat"));

  ASSERT_TRUE(run.Write("q"));
  EXPECT_EQ(run.WaitExit(20000), 0) << ScreenText(run.Output());
  const std::string log = node.Read("nwork/callers.log");
  EXPECT_EQ(log.rfind("    Selected Velmora GAMES from the Tribbs Door Menu.\r\n"
                      "        Returned from door at ",
                      0),
            0u)
      << log;
}

TEST(JumpE2e, ColoursOnATerminalOnly) {
  ScratchDir dir;
  PtyRunner run;
  PtyOptions options;
  options.args = {dir / "no-node", "TRIBMAIN"};
  options.cwd = dir.Path();
  ASSERT_TRUE(run.Start(BuiltProgram("velhop"), options)) << run.Error();
  EXPECT_EQ(run.WaitExit(20000), 0);
  EXPECT_NE(run.Output().find("\x1b[0;1;33;40mVelhop for use with Velmora"), std::string::npos);

  const std::string command =
      "cd '" + dir.Path() + "' && '" + BuiltProgram("velhop") + "' no-node TRIBMAIN > out.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(dir.Read("out.txt"),
            "Velhop for use with Velmora to \"Jump\" from menu to menu version 2.0\n");
}

}  // namespace
