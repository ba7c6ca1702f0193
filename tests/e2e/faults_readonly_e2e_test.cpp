// SPDX-License-Identifier: BSD-2-Clause
// A node directory the door may read but not write. Root ignores permission
// bits, so as root the door runs as the unprivileged user 65534 (setpriv);
// as anyone else the node is simply made read-only. Where the door must
// write, it stops with the access-denied code 5 and a one-line report; where
// a file is optional it goes on; no file changes either way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/faults_node.h"
#include "support/pty_runner.h"
#include "support/scratch_dir.h"
#include "support/vt_screen.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BuiltProgram;
using testsupport::FaultLaunch;
using testsupport::FaultNode;
using testsupport::PtyRunner;
using testsupport::ScratchDir;

constexpr int kAccessDenied = 5;

const char* const kSetpriv = "/usr/bin/setpriv";
const std::vector<std::string> kAsNobody = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};

// A resume record: returning 1, menu Main, 30 minutes left, 5 on, minute 0,
// help level 3.
const std::string kResume("\x01\x00\x04Main\0\0\0\0\x1e\x00\x05\x00\x00\x00\x03\x00", 19);

struct ReadOnlyCase {
  const char* name;
  bool dropFile;        // the node keeps its TRIBBS.SYS, which EXIT and goodbye rewrite
  bool resumeFiles;     // a hand-off's Vetemp.tmp and Vetemp.bat wait in the node
  const char* keys;     // at the menu prompt; none when start-up already stops
  int exitCode;
  const char* velhopTarget = nullptr;  // velhop runs instead of the door
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

const ReadOnlyCase kCases[] = {
    {"ExitRewritesTheDropFile", true, false, "x", kAccessDenied},
    {"GoodbyeRewritesTheDropFile", true, false, "b\r", kAccessDenied},
    {"DoorHandOffWritesVetempBat", false, false, "d", kAccessDenied},
    {"ResumeDeletesVetempTmp", false, true, nullptr, kAccessDenied},
    // doors.tmp and the caller log that cannot be opened for writing are
    // passed over, as files that are not there.
    {"TribbsMenuPassesDoorsTmpOver", false, false, "m", 0},
    {"MenuChangeAndExitLogNothing", false, false, "fx", 0},
    {"VelhopToATribbsMenu", true, false, nullptr, kAccessDenied, "TRIBFILE"},
    {"VelhopIntoTheDoor", true, false, nullptr, kAccessDenied, "GAMES"},
};

// Makes every folder and file under `root` readable, and writable only by
// its owner (root), or by nobody when `forUs`.
void MakeReadOnly(const std::string& root, bool forUs) {
  const fs::perms dir = forUs ? fs::perms(0555) : fs::perms(0755);
  const fs::perms file = forUs ? fs::perms(0444) : fs::perms(0644);
  std::vector<fs::path> dirs{root};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory()) dirs.push_back(e.path());
    else fs::permissions(e.path(), file);
  }
  // Deepest first, so a folder is still writable while its content changes.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) fs::permissions(*it, dir);
}

class FaultsReadOnlyE2e : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(FaultsReadOnlyE2e, StopsWithAccessDeniedWhereItMustWrite) {
  const ReadOnlyCase& c = GetParam();
  const bool root = ::geteuid() == 0;
  if (root && ::access(kSetpriv, X_OK) != 0)
    GTEST_SKIP() << "running as root without setpriv: the door cannot be run as an unprivileged user, and root "
                    "writes read-only files";

  FaultNode node;
  if (!c.dropFile) node.Drop("TRIBBS.SYS");
  if (c.resumeFiles) {
    node.Write("Vetemp.tmp", kResume);
    node.Write("Vetemp.bat", "@ECHO OFF\r\nCALL \r\n");
  }
  // The door as built may lie where user 65534 cannot reach; a copy beside
  // the node can be run by anyone.
  ScratchDir bin;
  const std::string program = c.velhopTarget != nullptr ? "velhop" : "velmora";
  fs::copy_file(BuiltProgram(program), bin / program);
  fs::permissions(bin.Path(), fs::perms(0755));
  fs::permissions(bin / program, fs::perms(0755));
  ScratchDir errors;
  fs::permissions(errors.Path(), fs::perms(0755));
  testsupport::StderrPipe stderrPipe(errors / "stderr");
  MakeReadOnly(node.Path(), !root);
  const testsupport::FileSnapshot before = testsupport::SnapshotFiles(node.Path());

  FaultLaunch launch;
  launch.args = {"Velmora.cfg", "/L"};
  if (c.velhopTarget != nullptr) launch.args = {".", c.velhopTarget};
  launch.cwd = node.Path();
  launch.stderrPath = stderrPipe.Path();
  if (root) {
    launch.prefix = kAsNobody;
    // The scratch folders may sit below one that user 65534 cannot enter.
    if (host::RunProgram({kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                          "test -r \"$0\" && test -x \"$1\"", node / "Velmora.cfg", bin / program}) != 0)
      GTEST_SKIP() << "user 65534 cannot reach " << node.Path() << " or " << bin.Path();
  }
  PtyRunner run;
  ASSERT_TRUE(StartWithStderrFile(run, bin / program, launch)) << run.Error();
  if (c.velhopTarget != nullptr) {
    // velhop asks nothing.
  } else if (c.keys != nullptr) {
    std::string why;
    ASSERT_TRUE(LocalLogonToPrompt(run, &why)) << why;
    run.Write(c.keys);
  } else {
    ASSERT_TRUE(testsupport::WaitForScreenText(run, "Please enter your name:", 10000))
        << testsupport::PictureText(run);
    run.Write("Faulty Caller\r");
  }

  EXPECT_EQ(run.WaitExit(10000), c.exitCode) << testsupport::PictureText(run);
  EXPECT_TRUE(run.TerminalInNormalMode());
  EXPECT_EQ(testsupport::DescribeDifferences(before, testsupport::SnapshotFiles(node.Path())), "");
  const std::string report = stderrPipe.Read();
  if (c.exitCode == 0) {
    EXPECT_EQ(report, "");
  } else {
    EXPECT_FALSE(report.empty());
    EXPECT_EQ(report.find('\n'), report.size() - 1) << "one line: " << testing::PrintToString(report);
  }
}

INSTANTIATE_TEST_SUITE_P(ReadOnlyNode, FaultsReadOnlyE2e, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.name); });

}  // namespace
