// SPDX-License-Identifier: BSD-2-Clause
// The built velmora on a scratch copy of the demo node, logged on locally
// under a pseudo-terminal: the menus as a sysop sees them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The program's terminal as a picture, brought up to date as output comes.
class Terminal {
 public:
  explicit Terminal(PtyRunner& run) : run_(run) {}

  // Waits until some row shows `needle`; false when it does not in time.
  bool WaitForRow(const std::string& needle, int timeoutMs = 10000) {
    for (int waited = 0;; waited += kStepMs) {
      Catch();
      if (Shows(needle)) return true;
      if (waited >= timeoutMs || !run_.Running()) return false;
      run_.Drain(kStepMs);
    }
  }
  bool Shows(const std::string& needle) const {
    for (int y = 1; y <= 25; ++y) {
      if (vt_.Row(y).find(needle) != std::string::npos) return true;
    }
    return false;
  }
  std::string Rows() const {
    std::string rows;
    for (int y = 1; y <= 25; ++y) rows += vt_.Row(y) + "\n";
    return rows;
  }

 private:
  static constexpr int kStepMs = 50;
  void Catch() {
    const std::string& out = run_.Output();
    vt_.Feed(out.substr(fed_));
    fed_ = out.size();
  }
  PtyRunner& run_;
  VtScreen vt_;
  size_t fed_ = 0;
};

bool StartLocal(PtyRunner& run, const ScratchDir& node) {
  PtyOptions options;
  options.args = {"Velmora.cfg", "/L"};
  options.cwd = node.Path();
  return run.Start(BuiltProgram("velmora"), options);
}

TEST(MenuE2e, DemoNodeMenusForALocalCaller) {
  ScratchDir node(SourcePath("demo"));
  PtyRunner run;
  ASSERT_TRUE(StartLocal(run, node)) << run.Error();
  Terminal term(run);
  ASSERT_TRUE(term.WaitForRow("Please enter your name")) << term.Rows();
  run.Write("Demo Sysop\r");

  // A local caller has ANSI and level 0: the level-0 ANSI screen and the prompt.
  ASSERT_TRUE(term.WaitForRow("level-0 menu")) << term.Rows();
  ASSERT_TRUE(term.WaitForRow("Main Menu (")) << term.Rows();
  EXPECT_TRUE(term.Shows("welcomes you, Demo Sysop.")) << term.Rows();

  // The news pages; N runs on to the end, then the pause after the screen.
  run.Write("n");
  ASSERT_TRUE(term.WaitForRow("<S>top, <N>onstop, <ENTER> to continue")) << term.Rows();
  run.Write("n");
  ASSERT_TRUE(term.WaitForRow("The end of the news.")) << term.Rows();
  ASSERT_TRUE(term.WaitForRow("[Press any key]")) << term.Rows();
  run.Write(" ");

  // TOGGLE to plain text: the plain screen's frame.
  ASSERT_TRUE(term.WaitForRow("level-0 menu")) << term.Rows();
  run.Write("t");
  ASSERT_TRUE(term.WaitForRow(" +-----")) << term.Rows();

  // Colour codes through DISPLAYX, then back.
  run.Write("c");
  ASSERT_TRUE(term.WaitForRow("Yellow, light red, white on blue")) << term.Rows();
  run.Write(" ");

  // EXIT ends the run with code 0 and the terminal as it was.
  ASSERT_TRUE(term.WaitForRow("Main Menu (")) << term.Rows();
  run.Write("x");
  EXPECT_EQ(run.WaitExit(10000), 0) << term.Rows();
  EXPECT_TRUE(run.TerminalInNormalMode());

  std::string log = node.Read("nwork/callers.log");
  EXPECT_NE(log.find("    Read Screen News.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("    Selected Toggle ANSI Graphics Mode from the Velmora Main Menu.\r\n"),
            std::string::npos)
      << log;
}

TEST(MenuE2e, MissingMainMenuStopsWithTheDosCode) {
  ScratchDir node(SourcePath("demo"));
  std::filesystem::remove(node / "Main.mnu");
  PtyRunner run;
  ASSERT_TRUE(StartLocal(run, node)) << run.Error();
  Terminal term(run);
  ASSERT_TRUE(term.WaitForRow("Please enter your name")) << term.Rows();
  run.Write("Demo Sysop\r");
  EXPECT_EQ(run.WaitExit(10000), 2) << term.Rows();
  EXPECT_TRUE(run.TerminalInNormalMode());
}

constexpr off_t kHuge = 200'000'000;

// `head`, then a hole of NULs up to 200 MB (one long line, cut to its first
// 255 characters), then `tail`.
void WriteSparse(const std::string& path, const std::string& head, const std::string& tail) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kHuge), ssize_t(tail.size()));
  ::close(fd);
}

long StatusKiB(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  return -1;
}

// A 200 MB menu and a 200 MB screen cost the door no more than a window of
// memory: its peak resident memory (VmHWM), reset at the prompt, grows by
// less than 1 MiB while it reads the menu at every key and shows the screen
// to its end. The files are sparse, so they take no time to make.
TEST(MenuE2e, MenuAndScreenOfTwoHundredMegabytesStayWithinAWindowOfMemory) {
  ScratchDir node(SourcePath("demo"));
  std::string menu = node.Read("Main.mnu");
  menu += "0,DISPLAYA,Q,Huge\r\n";
  WriteSparse(node / "Main.mnu", menu, "\r\n0,DISPLAYA,Q,Huge\r\n");
  WriteSparse(node / "Huge.BBS", "the start of the huge screen\r\n",
              "\r\nthe end of the huge screen\r\n");

  PtyRunner run;
  ASSERT_TRUE(StartLocal(run, node)) << run.Error();
  Terminal term(run);
  ASSERT_TRUE(term.WaitForRow("Please enter your name")) << term.Rows();
  run.Write("Demo Sysop\r");
  ASSERT_TRUE(term.WaitForRow("Main Menu (", 20000)) << term.Rows();

  // The peak counts from here on.
  {
    std::ofstream reset("/proc/" + std::to_string(run.Pid()) + "/clear_refs");
    reset << "5";
  }
  const long before = StatusKiB(run.Pid(), "VmRSS:");
  ASSERT_GT(before, 0);
  run.Write("q");
  ASSERT_TRUE(term.WaitForRow("the end of the huge screen", 30000)) << term.Rows();
  ASSERT_TRUE(term.WaitForRow("[Press any key]")) << term.Rows();
  run.Write(" ");
  ASSERT_TRUE(term.WaitForRow("Main Menu (", 20000)) << term.Rows();
  const long peak = StatusKiB(run.Pid(), "VmHWM:");
  EXPECT_LT(peak - before, 1024) << "peak " << peak << " KiB, before " << before << " KiB";
  run.Signal(SIGTERM);
  run.WaitExit(5000);
}

}  // namespace
