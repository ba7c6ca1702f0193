// SPDX-License-Identifier: BSD-2-Clause
#include "platform/dosfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/rewrite.h"
#include "platform/textreader.h"
#include "platform_fixture.h"

namespace {

using platformtest::ScratchDir;

class DosNames : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    MakeDir("BBS/Node1/NWORK");
    MakeFile("BBS/Node1/NWORK/Doors.TMP", "x");
    MakeFile("BBS/Node1/door.sys", "x");
    MakeDir("two");
    MakeFile("two/abc", "lower");
    MakeFile("two/ABC", "upper");
    MakeFile("two/VELANG", "x");
    ::setenv("VELMORA_DRIVE_C", root.c_str(), 1);
    ::unsetenv("VELMORA_DRIVE_D");
  }
};

TEST_F(DosNames, TranslatesBackslashesDrivesAndCase) {
  struct Case {
    const char* dos;
    bool forCreate;
    int error;
    const char* host;  // relative to the scratch root; "" when not checked
  } cases[] = {
      {"C:\\BBS\\NODE1\\nwork\\doors.tmp", false, dos::kOk, "BBS/Node1/NWORK/Doors.TMP"},
      {"c:\\bbs\\node1\\DOOR.SYS", false, dos::kOk, "BBS/Node1/door.sys"},
      {"C:\\BBS\\\\Node1\\door.sys", false, dos::kOk, "BBS/Node1/door.sys"},
      {"C:BBS\\Node1\\door.sys", false, dos::kOk, "BBS/Node1/door.sys"},
      {"D:\\BBS\\door.sys", false, dos::kPathNotFound, ""},
      {"C:\\BBS\\NODE9\\door.sys", false, dos::kPathNotFound, ""},
      {"C:\\BBS\\NODE9\\door.sys", true, dos::kPathNotFound, ""},
      {"C:\\BBS\\Node1\\door.sys\\x", false, dos::kPathNotFound, ""},
      {"C:\\BBS\\NODE1\\Missing.sys", false, dos::kFileNotFound, ""},
      {"C:\\BBS\\NODE1\\Missing.sys", true, dos::kOk, "BBS/Node1/Missing.sys"},
      {"C:\\BBS\\NODE1\\DOOR.sys", true, dos::kOk, "BBS/Node1/door.sys"},
      {"C:\\two\\abc", false, dos::kOk, "two/abc"},         // the exact name wins
      {"C:\\two\\Abc", false, dos::kOk, "two/ABC"},         // else the first in sorted order
      {"C:\\two\\VeLang.", false, dos::kOk, "two/VELANG"},  // DOS drops trailing dots
      {"", false, dos::kFileNotFound, ""},
  };
  // The same answers from one listing per directory as from a look each.
  for (const bool listed : {false, true}) {
    std::optional<dos::ListingScope> listing;
    if (listed) listing.emplace();
    for (const Case& c : cases) {
      int err = -1;
      std::string got = dos::Resolve(c.dos, c.forCreate, &err);
      EXPECT_EQ(err, c.error) << c.dos << (listed ? " listed" : "");
      if (*c.host != '\0') {
        EXPECT_EQ(got, Path(c.host)) << c.dos << (listed ? " listed" : "");
      }
    }
  }
  // The listings go with the last scope: a file made afterwards is found.
  MakeFile("two/Later", "x");
  EXPECT_TRUE(dos::Exists("C:\\two\\LATER"));
}

// Under one listing the door's own renames and removals are seen at once,
// whichever spelling of the directory the change and the look-up use.
TEST_F(DosNames, AListingKeepsTheDoorsOwnChanges) {
  MakeFile("BBS/Node1/NWORK/.Doors.TMP.999999999.1.tmp", "a killed rewrite's");
  ASSERT_TRUE(dos::ChangeDirectory(Path("BBS")));
  const dos::ListingScope listing;
  ASSERT_TRUE(dos::Exists("NODE1\\DOOR.SYS"));  // both spellings listed
  ASSERT_TRUE(dos::Exists("C:\\BBS\\node1\\door.sys"));
  EXPECT_FALSE(dos::Exists("C:\\BBS\\NODE1\\VETEMP.BAT"));
  int err = -1;
  ASSERT_TRUE(dos::Rewrite("Node1\\Vetemp.bat", "x", &err));
  EXPECT_EQ(dos::Resolve("C:\\BBS\\NODE1\\VETEMP.BAT", false, &err), Path("BBS/Node1/Vetemp.bat"));
  EXPECT_EQ(err, dos::kOk);
  EXPECT_EQ(dos::DirectoryEntries("c:\\bbs\\node1"),
            (std::vector<std::string>{"NWORK", "Vetemp.bat", "door.sys"}));
  ASSERT_TRUE(dos::Remove("c:\\bbs\\node1\\DOOR.SYS", &err));
  EXPECT_FALSE(dos::Exists("Node1\\door.sys"));
  EXPECT_EQ(dos::DirectoryEntries("Node1"), (std::vector<std::string>{"NWORK", "Vetemp.bat"}));
  ASSERT_EQ(dos::DirectoryEntries("NODE1\\NWORK").size(), 2u);
  EXPECT_EQ(dos::RemoveDeadTemporaries("c:\\bbs\\node1\\nwork", [](const std::string&) { return true; }),
            std::vector<std::string>{Path("BBS/Node1/NWORK/.Doors.TMP.999999999.1.tmp")});
  EXPECT_EQ(dos::DirectoryEntries("Node1\\nwork"), std::vector<std::string>{"Doors.TMP"});
}

TEST_F(DosNames, AbsoluteAndRelativeNames) {
  int err = -1;
  std::string slashy = root + "/bbs/NODE1/Door.Sys";
  std::replace(slashy.begin(), slashy.end(), '/', '\\');
  EXPECT_EQ(dos::Resolve(slashy, false, &err), Path("BBS/Node1/door.sys"));
  EXPECT_EQ(err, dos::kOk);

  ASSERT_TRUE(dos::ChangeDirectory(Path("BBS")));
  EXPECT_EQ(dos::Resolve("node1\\nwork\\DOORS.tmp", false, &err), "Node1/NWORK/Doors.TMP");
  EXPECT_EQ(err, dos::kOk);
  EXPECT_TRUE(dos::Exists("NODE1\\DOOR.SYS"));
  EXPECT_FALSE(dos::Exists("NODE1"));  // a directory is no file
}

// Names in messages to the sysop: the path the file system has, absolute.
TEST_F(DosNames, HostSpellingForMessages) {
  std::string cwd = dos::CurrentDirectory();
  ASSERT_TRUE(dos::ChangeDirectory(Path("BBS")));
  const std::pair<const char*, std::string> cases[] = {
      {"node1\\nwork\\DOORS.tmp", Path("BBS/Node1/NWORK/Doors.TMP")},
      {".\\NODE1\\DOOR.SYS", Path("BBS/Node1/door.sys")},
      {"C:\\BBS\\NODE1\\dorinfo2.def", Path("BBS/Node1/dorinfo2.def")},  // to be created
      {"NODE9\\door.sys", Path("BBS/NODE9/door.sys")},  // no such directory: as built
      {"D:\\x\\door.sys", "D:/x/door.sys"},             // no drive mapping
  };
  for (const auto& [name, host] : cases) EXPECT_EQ(dos::HostSpelling(name), host) << name;
  const std::vector<std::string> entries = dos::DirectoryEntries("node1");
  EXPECT_EQ(entries, (std::vector<std::string>{"NWORK", "door.sys"}));
  EXPECT_TRUE(dos::DirectoryEntries("NODE9").empty());
  ASSERT_TRUE(dos::ChangeDirectory(cwd));
}

using DosFiles = ScratchDir;

TEST_F(DosFiles, OpenReportsDosErrors) {
  MakeDir("dir");
  MakeFile("cfg", "LINE1\r\n");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    int error;
  } cases[] = {
      {Path("cfg"), dos::kOk},
      {Path("CFG"), dos::kOk},
      {Path("nothere"), dos::kFileNotFound},
      {Path("nodir/cfg"), dos::kPathNotFound},
      {Path("dir"), dos::kAccessDenied},
      {Path("fifo"), dos::kAccessDenied},  // refused, not waited on
  };
  for (const Case& c : cases) {
    dos::TextReader r;
    EXPECT_EQ(r.Open(c.name), c.error == dos::kOk) << c.name;
    EXPECT_EQ(r.Error(), c.error) << c.name;
    EXPECT_EQ(r.IsOpen(), c.error == dos::kOk) << c.name;
  }
}

TEST_F(DosFiles, ReadsRecordsAndLittleEndianFields) {
  std::string bytes;
  for (int i = 0; i < 10; ++i) bytes.push_back(char(i));
  MakeFile("rec", bytes);
  std::vector<uint8_t> rec;
  int err = -1;
  ASSERT_TRUE(dos::ReadRecord(Path("REC"), 4, 1, rec, &err));
  EXPECT_EQ(rec, (std::vector<uint8_t>{4, 5, 6, 7}));
  EXPECT_EQ(dos::GetLe16(rec, 2), 0x0706);
  EXPECT_FALSE(dos::ReadRecord(Path("rec"), 4, 2, rec, &err));  // only 2 of 4 bytes there
  EXPECT_EQ(err, dos::kReadFault);
  EXPECT_FALSE(dos::ReadRecord(Path("rec"), 4, size_t(1) << 62, rec, &err));
  EXPECT_EQ(err, dos::kReadFault);
  EXPECT_FALSE(dos::ReadRecord(Path("none"), 4, 0, rec, &err));
  EXPECT_EQ(err, dos::kFileNotFound);

  std::vector<uint8_t> r(4, 0);
  dos::PutLe16(r, 1, -2);
  EXPECT_EQ(r, (std::vector<uint8_t>{0, 0xFE, 0xFF, 0}));
  EXPECT_EQ(dos::GetLe16(r, 1), -2);
  dos::PutLe16(r, 3, 0x1234);  // would run past the end: ignored
  EXPECT_EQ(r[3], 0);
  EXPECT_EQ(dos::GetLe16(r, 3), 0);
  std::string s(3, '\0');
  dos::PutLe16(s, 0, 0x4142);
  EXPECT_EQ(s.substr(0, 2), "BA");
  EXPECT_EQ(dos::GetLe16(s, 0), 0x4142);
  EXPECT_EQ(dos::GetLe16(s, 2), 0);
}

TEST_F(DosFiles, CurrentDirectoryRoundTrip) {
  std::string before = dos::CurrentDirectory();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(dos::ChangeDirectory(root));
  EXPECT_EQ(std::filesystem::canonical(dos::CurrentDirectory()), std::filesystem::canonical(root));
  EXPECT_FALSE(dos::ChangeDirectory(Path("missing")));
  ASSERT_TRUE(dos::ChangeDirectory(before));
}

}  // namespace
