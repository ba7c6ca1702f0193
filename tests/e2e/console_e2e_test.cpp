// SPDX-License-Identifier: BSD-2-Clause
// The sysop's console in terminals of any size, and the shell on it: what the
// sysop's terminal shows, drawn by a terminal model from the bytes the door
// wrote to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

// The picture drawn by the output from `from` on alone, on a terminal of the
// given size, once some row holds `text` (or after `timeoutMs`).
VtScreen PictureSince(PtyRunner& run, size_t from, int rows, int cols, const std::string& text,
                      int timeoutMs = 5000) {
  for (int waited = 0;; waited += 50) {
    VtScreen vt(rows, cols);
    vt.Feed(run.Output().substr(from));
    for (int y = 1; y <= rows; ++y)
      if (vt.Row(y).find(text) != std::string::npos) return vt;
    if (waited >= timeoutMs) return vt;
    run.Drain(50);
  }
}

std::string Rows(const VtScreen& vt, int rows) {
  std::string out;
  for (int y = 1; y <= rows; ++y) out += vt.Row(y) + "\n";
  return out;
}

TEST(ConsoleE2e, AResizedWindowIsRedrawnWholeAndASmallOneIsWarnedOf) {
  ScratchDir node(SourcePath("demo"));
  PtyRunner run;
  PtyOptions options;
  options.args = {"Velmora.cfg", "/L"};
  options.cwd = node.Path();
  ASSERT_TRUE(run.Start(BuiltProgram("velmora"), options)) << run.Error();
  ASSERT_TRUE(run.WaitFor("Please enter your name")) << run.Output();
  run.Write("Demo Sysop\r");
  const VtScreen menu = PictureSince(run, 0, 25, 80, "Main Menu (");
  ASSERT_NE(Rows(menu, 25).find("Main Menu ("), std::string::npos) << Rows(menu, 25);
  ASSERT_NE(menu.Row(25).find("Time Left"), std::string::npos) << Rows(menu, 25);
  run.Drain(200);

  // 80 x 24, a common default: the caller's rows whole, and a warning where
  // the status line cannot be shown.
  size_t mark = run.Output().size();
  ASSERT_TRUE(run.Resize(24, 80));
  const VtScreen small = PictureSince(run, mark, 24, 80, "smaller than the console's 80x25");
  EXPECT_NE(small.Row(24).find("Terminal 80x24 is smaller than the console's 80x25"),
            std::string::npos)
      << Rows(small, 24);
  for (int y = 1; y <= 23; ++y) EXPECT_EQ(small.Row(y), menu.Row(y)) << "row " << y;
  EXPECT_TRUE(run.Running());

  // Back to 80 x 25: the whole picture again, status line included, and no
  // warning left over.
  mark = run.Output().size();
  ASSERT_TRUE(run.Resize(25, 80));
  const VtScreen whole = PictureSince(run, mark, 25, 80, "Time Left");
  EXPECT_EQ(Rows(whole, 25), Rows(menu, 25));

  // The door kept working all along.
  run.Write("x");
  EXPECT_EQ(run.WaitExit(10000), 0) << run.Output().substr(mark);
}

TEST(ConsoleE2e, TheShellStartsBelowItsHintAndTheConsoleComesBackWhole) {
  ScratchDir dir;
  dir.Write("door.cfg", "TRIBBS\r\n" + dir.Path() + "\r\nTest BBS\r\nThe Sysop\r\n0\r\n");
  // A shell that shows its prompt and waits for a line, as a sysop's does.
  dir.Write("shell.sh", "#!/bin/sh\nprintf 'shell$ '\nread line\n");
  std::filesystem::permissions(dir / "shell.sh", std::filesystem::perms::owner_all);

  PtyRunner door;
  PtyOptions options;
  options.args = {"door.cfg", "/L"};
  options.cwd = dir.Path();
  options.env = {"COMSPEC=" + (dir / "shell.sh")};
  ASSERT_TRUE(door.Start(BuiltProgram("velmora_core_demo"), options)) << door.Error();
  ASSERT_TRUE(door.WaitFor("Please enter your name")) << door.Output();
  door.Write("Sysop\r");
  const VtScreen before = PictureSince(door, 0, 25, 80, "Time Left");
  ASSERT_NE(before.Row(25).find("Time Left"), std::string::npos) << Rows(before, 25);
  door.Drain(200);

  const size_t mark = door.Output().size();
  door.Write(
      "\x1b"
      "d");  // Alt+D
  ASSERT_TRUE(door.WaitFor("shell$ ", 5000, mark)) << door.Output().substr(mark);
  door.Drain(100);
  const VtScreen shell = testsupport::PictureOf(door);
  EXPECT_EQ(shell.Row(1), "Type EXIT to return to the door.....") << Rows(shell, 25);
  EXPECT_EQ(shell.Row(2), "shell$") << Rows(shell, 25);
  for (int y = 3; y <= 25; ++y) EXPECT_EQ(shell.Row(y), "") << "row " << y;

  const size_t shellEnd = door.Output().size();
  door.Write("exit\r");
  // The bytes after the shell alone draw the whole console as it was.
  const VtScreen after = PictureSince(door, shellEnd, 25, 80, "Time Left");
  EXPECT_EQ(Rows(after, 25), Rows(before, 25));
  EXPECT_EQ(Rows(testsupport::PictureOf(door), 25), Rows(before, 25));
  door.Write("x");
  EXPECT_EQ(door.WaitExit(), 0) << door.Output().substr(shellEnd);
}

}  // namespace
