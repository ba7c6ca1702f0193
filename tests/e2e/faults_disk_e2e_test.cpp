// SPDX-License-Identifier: BSD-2-Clause
// A full disk, played by a file-size limit put on the running door at its
// menu prompt, during each file the door writes: the door must stop with the
// write-fault code and a one-line report, leave the terminal as it found it,
// and leave every file whole (the old bytes, or what was written before the
// failing step), never a cut one.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "support/faults_node.h"
#include "support/pty_runner.h"
#include "support/scratch_dir.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::FaultLaunch;
using testsupport::FaultNode;
using testsupport::FileSnapshot;
using testsupport::PtyRunner;
using testsupport::ScratchDir;

constexpr int kWriteFault = 101;

// A text file of `lines` numbered lines, too big for the limits below.
std::string NumberedLines(const std::string& what, int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += what + " line " + std::to_string(i) + "\r\n";
  return text;
}

void PutWord(std::string& record, size_t offset, int16_t value) {
  record[offset] = char(uint16_t(value) & 0xFF);
  record[offset + 1] = char(uint16_t(value) >> 8);
}

struct DiskCase {
  const char* name;
  // Shapes the node so that every write before the failing one fits.
  std::function<void(FaultNode&)> setup;
  const char* keys;
  // The file-size limit, from the node as start-up left it.
  std::function<rlim_t(const FaultNode&)> limit;
  // What the files should be afterwards, from what they were at the prompt.
  std::function<void(FileSnapshot&)> expect;
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

void NoDropFiles(FaultNode& node) { node.Drop("TRIBBS.SYS"); }
std::function<rlim_t(const FaultNode&)> Limit(rlim_t n) {
  return [n](const FaultNode&) { return n; };
}
void Unchanged(FileSnapshot&) {}

// One case for each drop file the door rewrites: the node holds only that
// one, bigger than the limit, and EXIT rewrites it.
DiskCase DropFileCase(const char* name, const char* dosName) {
  return {name,
          [dosName](FaultNode& node) {
            node.Drop("TRIBBS.SYS");
            node.Write(dosName, NumberedLines("drop file", 30));
          },
          "x", Limit(400), Unchanged};
}

const DiskCase kCases[] = {
    DropFileCase("DoorSys", "door.sys"),
    DropFileCase("Dorinfo1Def", "DORINFO1.DEF"),
    DropFileCase("TribbsSys", "TRIBBS.SYS"),
    DropFileCase("UtidoorTxt", "UTIDOOR.TXT"),
    DropFileCase("CallinfoBbs", "CALLINFO.BBS"),
    DropFileCase("SfdoorsDat", "SFDOORS.DAT"),
    DropFileCase("Door32Sys", "DOOR32.SYS"),
    // doors.tmp is 256 bytes; both writers of it.
    {"DoorsTmpAtExit", NoDropFiles, "x", Limit(128), Unchanged},
    {"DoorsTmpAtGoodbye", NoDropFiles, "b\r", Limit(128),
     [](FileSnapshot& files) { files["nwork/callers.log"] += "    Selected Goodbye from the Velmora Main Menu.\r\n"; }},
    // The append to the caller log has room for a few bytes only: a cut
    // line must not stay behind.
    {"CallersLogAppend", NoDropFiles, "f",
     [](const FaultNode& n) { return rlim_t(n.Read("nwork/callers.log").size() + 10); }, Unchanged},
    // COMM: the batch copy does not fit; the empty Vetemp.bat made first
    // stays, and no resume file is written.
    {"VetempBat",
     [](FaultNode& node) {
       NoDropFiles(node);
       node.Drop("nwork/callers.log");
       node.Write("DOOR.BAT", NumberedLines("rem the door's batch", 40));
     },
     "d", Limit(600),
     [](FileSnapshot& files) {
       PutWord(files["nwork/doors.tmp"], 46, 60);  // the time limit, written first
       files["Vetemp.bat"] = "";
     }},
    // COMM: everything fits but the 19-byte resume record.
    {"VetempTmp",
     [](FaultNode& node) {
       NoDropFiles(node);
       node.Drop("nwork/callers.log");
       node.Drop("nwork/doors.tmp");
       node.Write("DOOR.BAT", "A\r\n");
     },
     "d", Limit(10),
     [](FileSnapshot& files) { files["Vetemp.bat"] = "A\r\n"; }},
};

class FaultsDiskE2e : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FaultsDiskE2e, StopsWithTheWriteFaultAndLeavesEveryFileWhole) {
  const DiskCase& c = GetParam();
  FaultNode node;
  c.setup(node);
  ScratchDir errors;
  testsupport::StderrPipe stderrPipe(errors / "stderr");

  PtyRunner run;
  FaultLaunch launch;
  launch.args = {"Velmora.cfg", "/L"};
  launch.cwd = node.Path();
  launch.stderrPath = stderrPipe.Path();
  ASSERT_TRUE(StartWithStderrFile(run, BuiltProgram("velmora"), launch)) << run.Error();
  std::string why;
  ASSERT_TRUE(LocalLogonToPrompt(run, &why)) << why;

  FileSnapshot expected = testsupport::SnapshotFiles(node.Path());
  c.expect(expected);
  const rlim_t limit = c.limit(node);
  const struct rlimit lim{limit, limit};
  ASSERT_EQ(::prlimit(run.Pid(), RLIMIT_FSIZE, &lim, nullptr), 0);

  ASSERT_TRUE(run.Write(c.keys));
  EXPECT_EQ(run.WaitExit(10000), kWriteFault) << "128 + 25 is death by SIGXFSZ\n" << testsupport::PictureText(run);
  EXPECT_TRUE(run.TerminalInNormalMode());
  EXPECT_EQ(testsupport::DescribeDifferences(expected, testsupport::SnapshotFiles(node.Path())), "");

  const std::string report = stderrPipe.Read();
  EXPECT_FALSE(report.empty());
  EXPECT_EQ(report.find('\n'), report.size() - 1) << "one line: " << testing::PrintToString(report);
}

INSTANTIATE_TEST_SUITE_P(EveryFileTheDoorWrites, FaultsDiskE2e, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

// velhop writes the same node files; it runs under the limit from its start.
struct VelhopCase {
  const char* name;
  const char* target;
  bool keepLog;
  std::function<rlim_t(const FaultNode&)> limit;
};

void PrintTo(const VelhopCase& c, std::ostream* os) { *os << c.name; }

const VelhopCase kVelhopCases[] = {
    {"CallersLogAppend", "TRIBMAIN", true,
     [](const FaultNode& n) { return rlim_t(n.Read("nwork/callers.log").size() + 10); }},
    // Another menu than the one doors.tmp names: a word that is already
    // there is not written again.
    {"DoorsTmpAtATribbsTarget", "TRIBFILE", false, Limit(128)},
    {"VetempBatAtAMenuTarget", "GAMES", false, Limit(20)},
};

class FaultsVelhopDiskE2e : public ::testing::TestWithParam<VelhopCase> {};

TEST_P(FaultsVelhopDiskE2e, StopsWithTheWriteFaultAndLeavesEveryFileWhole) {
  const VelhopCase& c = GetParam();
  const char* prlimit = "/usr/bin/prlimit";
  if (::access(prlimit, X_OK) != 0) GTEST_SKIP() << "no prlimit to start velhop under a file-size limit";
  FaultNode node;
  node.Write("nwork/callers.log", "    an earlier line\r\n");
  if (!c.keepLog) node.Drop("nwork/callers.log");
  const FileSnapshot before = testsupport::SnapshotFiles(node.Path());
  ScratchDir errors;
  testsupport::StderrPipe stderrPipe(errors / "stderr");

  PtyRunner run;
  FaultLaunch launch;
  launch.prefix = {prlimit, "--fsize=" + std::to_string(c.limit(node))};
  launch.args = {".", c.target};
  launch.cwd = node.Path();
  launch.stderrPath = stderrPipe.Path();
  ASSERT_TRUE(StartWithStderrFile(run, BuiltProgram("velhop"), launch)) << run.Error();
  EXPECT_EQ(run.WaitExit(10000), kWriteFault) << run.Output();
  EXPECT_EQ(testsupport::DescribeDifferences(before, testsupport::SnapshotFiles(node.Path())), "");
  const std::string report = stderrPipe.Read();
  EXPECT_FALSE(report.empty());
  EXPECT_EQ(report.find('\n'), report.size() - 1) << "one line: " << testing::PrintToString(report);
}

INSTANTIATE_TEST_SUITE_P(EveryFileVelhopWrites, FaultsVelhopDiskE2e, ::testing::ValuesIn(kVelhopCases),
                         [](const ::testing::TestParamInfo<VelhopCase>& info) { return std::string(info.param.name); });

}  // namespace
