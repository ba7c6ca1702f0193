// SPDX-License-Identifier: BSD-2-Clause
// Alt+D at the local keyboard of a real terminal: the shell runs with the
// terminal in its normal mode, and the door comes back and still answers keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/pty_runner.h"
#include "support/scratch_dir.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;

TEST(SysopShellE2e, ShellFromTheLocalKeyboardReturnsToTheDoor) {
  ScratchDir dir;
  dir.Write("door.cfg", "TRIBBS\r\n" + dir.Path() + "\r\nTest BBS\r\nThe Sysop\r\n0\r\n");
  dir.Write("shell.sh",
            "#!/bin/sh\n"
            "echo ran > '" + (dir / "marker") + "'\n"
            "if stty -a | tr ' ;' '\\n\\n' | grep -qx icanon; then echo SHELL-COOKED; else echo SHELL-RAW; fi\n");
  std::filesystem::permissions(dir / "shell.sh", std::filesystem::perms::owner_all);

  PtyRunner door;
  PtyOptions options;
  options.args = {"door.cfg", "/L"};
  options.cwd = dir.Path();
  options.env = {"COMSPEC=" + (dir / "shell.sh")};
  ASSERT_TRUE(door.Start(BuiltProgram("velmora_core_demo"), options)) << door.Error();

  ASSERT_TRUE(door.WaitFor("Please enter your name")) << door.Output();
  door.Write("Sysop\r");
  // Alt+D as a terminal sends it: ESC and the letter together.
  const size_t before = door.Output().size();
  door.Write("\x1b" "d");
  ASSERT_TRUE(door.WaitFor("SHELL-", 5000, before)) << door.Output().substr(before);
  EXPECT_NE(door.Output().find("EXIT", before), std::string::npos);
  EXPECT_NE(door.Output().find("SHELL-COOKED", before), std::string::npos);
  EXPECT_TRUE(dir.Exists("marker"));

  // The door redraws its screen, status line included, then waits again:
  // one ordinary key ends the demo normally.
  const size_t shellEnd = door.Output().find("SHELL-", before);
  EXPECT_TRUE(door.WaitFor("Time Left", 5000, shellEnd)) << door.Output().substr(shellEnd);
  door.Write("x");
  EXPECT_EQ(door.WaitExit(), 0) << door.Output().substr(before);
  EXPECT_TRUE(door.TerminalInNormalMode());
}

}  // namespace
