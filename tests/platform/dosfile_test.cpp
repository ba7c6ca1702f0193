#include "platform/dosfile.h"
#include "platform/rewrite.h"
#include "platform/textreader.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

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
  for (const Case& c : cases) {
    int err = -1;
    std::string got = dos::Resolve(c.dos, c.forCreate, &err);
    EXPECT_EQ(err, c.error) << c.dos;
    if (*c.host != '\0') {
      EXPECT_EQ(got, Path(c.host)) << c.dos;
    }
  }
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

TEST(TextReader, SplitsLinesAsDosAndLinuxEditorsWriteThem) {
  std::string longLine(300, 'x');
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\r", {"a", ""}},
      {"\r\n", {""}},
      {"", {}},
      {"a\r\n\x1a"
       "junk\r\n",
       {"a"}},
      {"abc\x1a", {"abc"}},
      {"\x1a"
       "abc",
       {}},
      {longLine + "\r\nnext", {std::string(255, 'x'), "next"}},
      {"\xfe\xff\x01\r\n", {"\xfe\xff\x01"}},
  };
  // Every window size puts line ends, CR LF pairs, Ctrl-Z and the 255th
  // character of a long line on a window's edge somewhere.
  for (size_t window : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(254), size_t(256),
                        dos::TextReader::kWindow}) {
    for (const Case& c : cases) {
      dos::TextReader r(window);
      r.OpenBytes(c.bytes);
      std::vector<std::string> got;
      std::string line;
      while (!r.Eof()) {
        ASSERT_TRUE(r.ReadLine(line));
        got.push_back(line);
      }
      EXPECT_EQ(got, c.lines) << testing::PrintToString(c.bytes) << " window " << window;
      EXPECT_FALSE(r.ReadLine(line));
      EXPECT_EQ(line, "");
    }
  }
}

TEST(TextReader, ViewsAndNumbersAcrossWindowEdges) {
  const std::string bytes = "  1234\r\n" + std::string(1000, 'q') + "\x1a" + "\r\n-56 x\r\ntail";
  for (size_t window : {size_t(1), size_t(4), size_t(7), size_t(300)}) {
    dos::TextReader r(window);
    r.OpenBytes("  1234\r\n" + std::string(1000, 'q') + "\r\n-56 x\r\ntail\x1a\r\nafter");
    int32_t v = 0;
    ASSERT_TRUE(r.ReadNumber(v));
    EXPECT_EQ(v, 1234) << window;
    std::string_view view;
    ASSERT_TRUE(r.ReadLineView(view));
    EXPECT_EQ(view, std::string(255, 'q')) << window;
    ASSERT_TRUE(r.ReadNumber(v));
    EXPECT_EQ(v, -56) << window;
    ASSERT_TRUE(r.ReadLineView(view));
    EXPECT_EQ(view, "tail") << window;
    EXPECT_TRUE(r.Eof()) << window;
  }
  // A Ctrl-Z inside the skipped rest of a long line still ends the file.
  dos::TextReader r(16);
  r.OpenBytes(bytes);
  std::string line;
  r.SkipLine();
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(line, std::string(255, 'q'));
  EXPECT_TRUE(r.Eof());
}

TEST(TextReader, LongLinesForCallersThatKeepThemWhole) {
  dos::TextReader r;
  r.OpenBytes(std::string(1000, 'y') + "\r\nz");
  std::string line;
  ASSERT_TRUE(r.ReadLineLong(line, 4096));
  EXPECT_EQ(line.size(), 1000u);
  ASSERT_TRUE(r.ReadLine(line));
  EXPECT_EQ(line, "z");
}

TEST(TextReader, ReadsNumbersAsPascalReadThenReadLn) {
  struct Step {
    bool ok;
    int32_t value;
  };
  struct Case {
    std::string bytes;
    std::vector<Step> steps;
    const char* lineAfter;  // the line read after the steps; nullptr: at Eof
  } cases[] = {
      {"  19200  rest\r\nnext", {{true, 19200}}, "next"},
      {"", {{true, 0}, {true, 0}}, nullptr},
      {"\r\n\r\n  42\r\n", {{true, 42}, {true, 0}}, nullptr},
      {"-12\r\n+7\r\n", {{true, -12}, {true, 7}}, nullptr},
      {"3\t4\r\n9", {{true, 3}, {true, 9}}, nullptr},
      {"ABC\r\nnext", {{false, 0}}, "next"},
      {"12abc\r\n", {{false, 0}}, nullptr},
      {"-\r\n", {{false, 0}}, nullptr},
      {"4294967297\r\n", {{true, 1}}, nullptr},  // 32 bits kept, wrapping
      {"7\x1a"
       "8",
       {{true, 7}, {true, 0}},
       nullptr},
  };
  for (const Case& c : cases) {
    dos::TextReader r;
    r.OpenBytes(c.bytes);
    for (const Step& s : c.steps) {
      int32_t v = -99;
      bool ok = r.ReadNumber(v);
      EXPECT_EQ(ok, s.ok) << testing::PrintToString(c.bytes);
      if (ok) {
        EXPECT_EQ(v, s.value) << testing::PrintToString(c.bytes);
      }
    }
    if (c.lineAfter == nullptr) {
      EXPECT_TRUE(r.Eof()) << testing::PrintToString(c.bytes);
    } else {
      std::string line;
      EXPECT_TRUE(r.ReadLine(line));
      EXPECT_EQ(line, c.lineAfter);
    }
  }
}

TEST(TextReader, FlagsNumbersTooLongForThirtyTwoBits) {
  dos::TextReader r;
  r.OpenBytes("2147483647\r\n-2147483648\r\n2147483648\r\n" + std::string(40, '9') + "\r\n");
  int32_t v;
  ASSERT_TRUE(r.ReadNumber(v));
  EXPECT_FALSE(r.Overflowed());
  ASSERT_TRUE(r.ReadNumber(v));
  EXPECT_EQ(v, INT32_MIN);
  EXPECT_FALSE(r.Overflowed());
  ASSERT_TRUE(r.ReadNumber(v));
  EXPECT_TRUE(r.Overflowed());
  ASSERT_TRUE(r.ReadNumber(v));
  EXPECT_TRUE(r.Overflowed());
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

TEST_F(DosFiles, RewriteReplacesUnderTheExistingNameAndKeepsPermissions) {
  MakeFile("DOOR.SYS", "old");
  ::chmod(Path("DOOR.SYS").c_str(), 0640);
  int err = -1;
  ASSERT_TRUE(dos::Rewrite(Path("door.sys"), "new\r\n", &err));
  EXPECT_EQ(err, dos::kOk);
  EXPECT_EQ(Contents("DOOR.SYS"), "new\r\n");
  EXPECT_FALSE(std::filesystem::exists(Path("door.sys")));
  struct stat st;
  ASSERT_EQ(::stat(Path("DOOR.SYS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1);

  ASSERT_TRUE(dos::Rewrite(Path("Vetemp.tmp"), "", &err));  // created as named
  std::string longName(250, 'L');
  ASSERT_TRUE(dos::Rewrite(Path(longName), "x", &err));  // room left for the temporary's name
  EXPECT_EQ(Contents(longName), "x");
  EXPECT_TRUE(std::filesystem::exists(Path("Vetemp.tmp")));
  EXPECT_FALSE(dos::Rewrite(Path("nodir/x"), "a", &err));
  EXPECT_EQ(err, dos::kPathNotFound);
  MakeDir("adir");
  EXPECT_FALSE(dos::Rewrite(Path("ADIR"), "a", &err));
  EXPECT_EQ(err, dos::kAccessDenied);
}

TEST_F(DosFiles, RewriteThroughALinkReplacesItsTarget) {
  MakeDir("real");
  MakeFile("real/door.sys", "old");
  std::filesystem::create_symlink(Path("real/door.sys"), Path("DOOR.SYS"));
  int err = -1;
  ASSERT_TRUE(dos::Rewrite(Path("door.sys"), "new", &err));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("DOOR.SYS")));
  EXPECT_EQ(Contents("real/door.sys"), "new");
}

TEST_F(DosFiles, FailedRewriteLeavesTheOldFileWhole) {
  std::string old(64, 'o');
  MakeFile("doors.tmp", old);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The disk "fills" after 16 bytes. The signal the limit raises keeps its
    // default, deadly action: the file layer must turn it into an error.
    ::signal(SIGXFSZ, SIG_DFL);
    struct rlimit lim {
      16, 16
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    int err = -1;
    bool ok = dos::Rewrite(Path("DOORS.TMP"), std::string(256, 'n'), &err);
    ::_exit(ok ? 1 : (err == dos::kWriteFault ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Contents("doors.tmp"), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1);  // no temporary left
}

TEST_F(DosFiles, RewritesOneTextLineAndCopiesEveryOtherByte) {
  const std::string longLine(50, 'L');
  // A CR at the end of the first window and its LF at the start of the next.
  const std::string edge = std::string(dos::TextReader::kWindow - 1, 'e') + "\r\nb\r\n";
  std::string numbered;
  for (int i = 1; i <= 300; ++i) numbered += "line " + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    std::string before;
    int line;
    bool changed;
    std::string after;
  };
  const Case cases[] = {
      {"middle", "a\r\nb\r\nc\r\n", 2, true, "a\r\n30\r\nc\r\n"},
      {"long lines kept whole", longLine + "\r\nb\r\n" + longLine + "\r\n", 2, true,
       longLine + "\r\n30\r\n" + longLine + "\r\n"},
      {"fewer lines", "a\r\nb\r\nc\r\n", 5, false, "a\r\nb\r\nc\r\n"},
      {"empty file", "", 1, false, ""},
      {"linux line ends", "a\nb\nc\n", 2, true, "a\n30\nc\n"},
      {"lone CR", "a\rb\r", 2, true, "a\r30\r"},
      {"last line without end", "a\r\nb", 2, true, "a\r\n30"},
      {"empty lines count", "\r\n\r\n\r\n", 2, true, "\r\n30\r\n\r\n"},
      {"Ctrl-Z ends the lines",
       "a\r\nb\r\n\x1A"
       "c\r\n",
       3, false,
       "a\r\nb\r\n\x1A"
       "c\r\n"},
      {"bytes after Ctrl-Z kept", "a\r\n\x1Ajunk", 1, true, "30\r\n\x1Ajunk"},
      {"binary bytes", std::string("\0\1\2\r\n\xFF\xFE\r\n\x80", 10), 2, true,
       std::string("\0\1\2\r\n30\r\n\x80", 10)},
      {"line end across windows", edge, 2, true, edge.substr(0, edge.size() - 3) + "30\r\n"},
      {"lines beyond the eightieth", numbered, 19, true,
       std::string(numbered).replace(numbered.find("line 19\r\n"), 7, "30")},
  };
  for (const Case& c : cases) {
    MakeFile("DOOR.SYS", c.before);
    uint64_t start = 0, stop = 0;
    int err = -1;
    const bool found = dos::FindTextLine(Path("door.sys"), c.line, &start, &stop, &err);
    EXPECT_EQ(found, c.changed) << c.what;
    EXPECT_EQ(err, dos::kOk) << c.what;
    if (found) {
      ASSERT_TRUE(dos::RewriteSpliced(Path("door.sys"), start, stop, "30", &err)) << c.what;
    }
    EXPECT_EQ(Contents("DOOR.SYS"), c.after) << c.what;
  }
  uint64_t start = 0, stop = 0;
  int err = -1;
  EXPECT_FALSE(dos::FindTextLine(Path("missing.sys"), 1, &start, &stop, &err));
  EXPECT_EQ(err, dos::kFileNotFound);
}

// A splice that would write the bytes already there leaves the file alone:
// the same inode, its mode and time, and no temporary beside it. One that
// changes anything, even only the length, replaces the file.
TEST_F(DosFiles, SpliceOfTheSameBytesLeavesTheFileUntouched) {
  struct Case {
    const char* what;
    uint64_t start, stop;
    std::string replacement;
    bool untouched;
    std::string after;
  };
  const std::string before = "COM1:\r\n60\r\nGR\r\n";
  const Case cases[] = {
      {"same bytes", 7, 9, "60", true, before},
      {"other digits", 7, 9, "59", false, "COM1:\r\n59\r\nGR\r\n"},
      {"same digits, shorter span", 7, 8, "60", false, "COM1:\r\n600\r\nGR\r\n"},
      {"same prefix, longer text", 7, 9, "600", false, "COM1:\r\n600\r\nGR\r\n"},
      {"past the end", before.size(), before.size() + 2, "xx", false, before + "xx"},
      {"nothing for nothing", 3, 3, "", true, before},
  };
  for (const Case& c : cases) {
    MakeFile("DOOR.SYS", before);
    ::chmod(Path("DOOR.SYS").c_str(), 0640);
    struct stat old {};
    ASSERT_EQ(::stat(Path("DOOR.SYS").c_str(), &old), 0);
    int err = -1;
    ASSERT_TRUE(dos::RewriteSpliced(Path("door.sys"), c.start, c.stop, c.replacement, &err))
        << c.what;
    EXPECT_EQ(err, dos::kOk) << c.what;
    EXPECT_EQ(Contents("DOOR.SYS"), c.after) << c.what;
    struct stat now {};
    ASSERT_EQ(::stat(Path("DOOR.SYS").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino == old.st_ino, c.untouched) << c.what;
    EXPECT_EQ(now.st_mode & 07777, 0640u) << c.what;
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Path(""))) ++entries;
    EXPECT_EQ(entries, 1u) << c.what << ": a temporary left behind";
  }
}

// A rewrite killed at any moment leaves the name holding the old bytes or
// the new ones, whole: the child rewrites the file over and over while the
// parent kills it at ever different points.
TEST_F(DosFiles, RewriteKilledAtAnyPointLeavesTheOldOrTheNewFileWhole) {
  const std::string a(300000, 'a');
  const std::string b = std::string(1000, 'b') + std::string(200000, 'c');
  MakeFile("Vetemp.bat", a);
  for (int round = 0; round < 40; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) {
        int err = 0;
        if (i % 2 == 0) {
          dos::Rewrite(Path("Vetemp.bat"), i % 4 == 0 ? b : a, &err);
        } else {
          // The splice turns a into b and b into a by copying from the old file.
          const bool isA = Contents("Vetemp.bat")[0] == 'a';
          if (isA)
            dos::RewriteSpliced(Path("Vetemp.bat"), 0, a.size(), b, &err);
          else
            dos::RewriteSpliced(Path("Vetemp.bat"), 0, b.size(), a, &err);
        }
      }
    }
    ::usleep(useconds_t(200 + round * 150));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string now = Contents("Vetemp.bat");
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

TEST_F(DosFiles, FailedAppendLeavesNoCutLine) {
  const std::string old = "    an earlier line\r\n";
  MakeFile("callers.log", old);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Room for a few bytes of the new line only.
    ::signal(SIGXFSZ, SIG_DFL);
    struct rlimit lim {
      old.size() + 5, old.size() + 5
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    int err = -1;
    bool ok = dos::Append(Path("CALLERS.LOG"), "    a line that does not fit\r\n", &err);
    ::_exit(ok ? 1 : (err == dos::kWriteFault ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Contents("callers.log"), old);
}

TEST_F(DosFiles, ReadOnlyFileIsNotRewritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  MakeFile("ro", "keep");
  ::chmod(Path("ro").c_str(), 0444);
  int err = -1;
  EXPECT_FALSE(dos::Rewrite(Path("ro"), "x", &err));
  EXPECT_EQ(err, dos::kAccessDenied);
  EXPECT_EQ(Contents("ro"), "keep");
  EXPECT_FALSE(dos::CanOpenReadWrite(Path("ro")));
  EXPECT_TRUE(dos::CanOpenRead(Path("ro")));
}

TEST_F(DosFiles, AppendNeverCreatesAndRemoveDeletes) {
  int err = -1;
  EXPECT_FALSE(dos::Append(Path("callers.log"), "x", &err));
  EXPECT_EQ(err, dos::kFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(Path("callers.log")));
  MakeFile("CALLERS.LOG", "a\r\n");
  ASSERT_TRUE(dos::Append(Path("callers.log"), "b\r\n", &err));
  EXPECT_EQ(Contents("CALLERS.LOG"), "a\r\nb\r\n");

  dos::TextReader log;  // read back under another spelling of the name
  ASSERT_TRUE(log.Open(Path("Callers.Log")));
  std::string a, b;
  ASSERT_TRUE(log.ReadLine(a) && log.ReadLine(b));
  EXPECT_EQ(a + b, "ab");
  EXPECT_TRUE(log.Eof());
  log.Close();
  ASSERT_TRUE(dos::Remove(Path("callers.log"), &err));
  EXPECT_FALSE(dos::Exists(Path("CALLERS.LOG")));
  EXPECT_FALSE(dos::Remove(Path("callers.log"), &err));
  EXPECT_EQ(err, dos::kFileNotFound);
  EXPECT_FALSE(log.Open(Path("callers.log")));
  EXPECT_EQ(log.Error(), dos::kFileNotFound);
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
