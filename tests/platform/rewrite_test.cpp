// SPDX-License-Identifier: BSD-2-Clause
#include "platform/rewrite.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "platform/textreader.h"
#include "platform_fixture.h"

namespace {

using platformtest::ScratchDir;
using DosFiles = ScratchDir;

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

// The unsynced form (for a cache) still replaces whole, under the existing
// name, with its permission bits, and leaves no temporary behind.
TEST_F(DosFiles, UnsyncedRewriteStillReplacesWhole) {
  MakeFile("VETEMP.TRM", "old");
  ::chmod(Path("VETEMP.TRM").c_str(), 0600);
  int err = -1;
  ASSERT_TRUE(dos::RewriteUnsynced(Path("Vetemp.trm"), "new\r\n", &err));
  EXPECT_EQ(Contents("VETEMP.TRM"), "new\r\n");
  struct stat st;
  ASSERT_EQ(::stat(Path("VETEMP.TRM").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1);
  MakeDir("adir");
  EXPECT_FALSE(dos::RewriteUnsynced(Path("ADIR"), "a", &err));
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

}  // namespace
