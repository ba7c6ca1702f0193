// SPDX-License-Identifier: BSD-2-Clause
// The sysop's DOS shell: the caller is told, the shell runs, the working
// directory and the picture come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/dosfile.h"
#include "runtime/session.h"
#include "runtime/sysop.h"
#include "support/door_fixture.h"
#include "support/scratch_dir.h"

namespace {

using testsupport::kNoHalt;
using testsupport::ScopedChdir;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

// The leading 0 in these sequences resets what came before, so the string fixes the whole
// attribute: bold 33 on 40 is 0x0E, the same on 44 is 0x1E, and 37 on 40 is 0x07.
const std::string kYellow = "\x1b[0;1;33;40m";
const std::string kBlueYellow = "\x1b[0;1;33;44m";
const std::string kGrey = "\x1b[0;37;40m";

class SysopShellTest : public testsupport::DoorTest {
 protected:
  // The base SetUp comes first because Screen() and MakeRemote() need the fake host it builds.
  // "Hi" is stored straight into screen memory, bypassing the output path, so those letters can
  // reach the caller only when the picture is sent again.
  void SetUp() override {
    DoorTest::SetUp();
    Screen().SetWindow(1, 1, 80, 23);
    MakeRemote();
    Screen().memory[host::LocalScreen::Offset(1, 1)] = 'H';
    Screen().memory[host::LocalScreen::Offset(2, 1)] = 'i';
    Screen().GotoXY(5, 7);
    // The cursor at column 5, row 7 and yellow on blue are the state the tests expect to get back.
    Screen().attribute = 0x1E;
  }

  // An executable script in the scratch directory.
  std::string Script(const std::string& name, const std::string& body) {
    // The #! line and the execute permission let the file be started directly as a program, as
    // COMSPEC needs.
    dir_.Write(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(dir_ / name, std::filesystem::perms::owner_all);
    return dir_ / name;
  }

  ScratchDir dir_;
};

struct ShellCase {
  const char* what;
  bool starts;
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.what; }

class ShellReturnTest : public SysopShellTest, public ::testing::WithParamInterface<ShellCase> {};

TEST_P(ShellReturnTest, DoorComesBackWithThePicture) {
  // The marker file proves that the script really ran. In the other case the path names a file
  // that was not created, so the start fails.
  const std::string comspec = GetParam().starts ? Script("shell.sh", "echo ran > '" + (dir_ / "marker") + "'\n")
                                                : dir_ / "no-such-shell";
  ScopedEnv env("COMSPEC", comspec);
  const std::string home = dos::CurrentDirectory();

  // kNoHalt in both cases: a shell that cannot start must not end the door.
  EXPECT_EQ(RunUntilHalt([] { door::DoorShell(); }, false), kNoHalt);

  EXPECT_EQ(dir_.Exists("marker"), GetParam().starts);
  EXPECT_EQ(dos::CurrentDirectory(), home);
  // SentRaw() takes the bytes out of the fake line, so they are kept here for the checks that
  // follow.
  const std::string sent = SentRaw();
  EXPECT_EQ(sent.substr(0, sent.find("\x1b[2J")),
            kYellow + kGrey + "\r\n" + kYellow + "Your sysop has dropped to DOS....." + kGrey + "\r\n" + kYellow +
                kBlueYellow);
  EXPECT_EQ(sent.find("Type EXIT"), std::string::npos);  // the local screen's only
  // The window is 23 rows of 80, or 1840 cells, and the picture stops two short: "Hi" and 78
  // blanks, 21 blank rows, then 78 blanks make 1838. The closing sequence names row 7 before
  // column 5.
  const std::string tail = kGrey + "Hi" + std::string(78 + 80 * 21 + 78, ' ') + kBlueYellow + " \b\x1b[7;5H";
  // The 7 skips the clear (4 bytes) and the cursor home (3 bytes).
  EXPECT_EQ(sent.substr(sent.find("\x1b[2J\x1b[H") + 7), tail);
  EXPECT_EQ(Row(1), "Hi");
  EXPECT_EQ(Screen().WhereX(), 5);
  EXPECT_EQ(Screen().WhereY(), 7);
  EXPECT_EQ(Screen().attribute, 0x1E);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellReturnTest,
                         ::testing::Values(ShellCase{"runs", true}, ShellCase{"cannot_start", false}),
                         [](const ::testing::TestParamInfo<ShellCase>& info) { return info.param.what; });

// The script removes the very directory the door was started in, so going back there after the
// shell fails and the door halts with the DOS error.
TEST_F(SysopShellTest, DirectoryGoneAfterTheShellIsTheFatalStop) {
  const std::string work = dir_ / "work";
  std::filesystem::create_directory(work);
  ScopedChdir chdir(work);
  ScopedEnv env("COMSPEC", Script("rmdir.sh", "rmdir \"" + work + "\"\n"));

  EXPECT_EQ(RunUntilHalt([] { door::DoorShell(); }, false), dos::kPathNotFound);
  EXPECT_FALSE(LastReport().empty());
  // The report is for the sysop, so none of it may show up among the caller's bytes.
  EXPECT_EQ(SentRaw().find(LastReport()), std::string::npos);
}

}  // namespace

namespace {

// A line that gathers output, and keeps what it was handed in a file a
// program can read.
class RecordingLine : public host::FakeLine {
 public:
  explicit RecordingLine(std::string path) : path_(std::move(path)) { coalesces = true; }
  size_t Write(const uint8_t* data, size_t n) override {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before Write returns and another process can read them.
    std::ofstream(path_, std::ios::app | std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(n));
    return FakeLine::Write(data, n);
  }

 private:
  std::string path_;
};

// The caller learns that the sysop has gone to the shell while it runs, not
// when it ends.
TEST_F(SysopShellTest, TheMessageReachesTheCallerBeforeTheShellRuns) {
  RecordingLine line(dir_ / "wire");
  host::TheHost().line = &line;
  // The script copies the wire file at the moment it runs, so "seen" holds what had been written
  // by then. A message held back until the shell ended would be absent from it.
  ScopedEnv env("COMSPEC", Script("shell.sh", "cp '" + (dir_ / "wire") + "' '" + (dir_ / "seen") + "'\n"));
  EXPECT_EQ(RunUntilHalt([] { door::DoorShell(); }, false), kNoHalt);
  EXPECT_NE(dir_.Read("seen").find("Your sysop has dropped to DOS....."), std::string::npos);
  // The recording line dies with this scope, so the host is pointed back at the fixture's line
  // before TearDown.
  host::TheHost().line = &Fake().line;
}

}  // namespace
