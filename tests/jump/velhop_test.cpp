// SPDX-License-Identifier: BSD-2-Clause
// velhop against a scratch node: the node directory with its nwork files and
// TRIBBS.SYS, and a working directory for Vetemp.bat and Vetemp.tmp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "doubles/fakes.h"
#include "handoff/records/records.h"
#include "jump/jump.h"
#include "platform/clock.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kBannerLine =
    "Velhop for use with Velmora to \"Jump\" from menu to menu version 2.0\n";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

int16_t Word(const std::string& bytes, size_t offset) {
  return static_cast<int16_t>(static_cast<uint8_t>(bytes[offset]) |
                              (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

void PutWord(std::string& bytes, size_t offset, int16_t value) {
  bytes[offset] = static_cast<char>(value & 0xff);
  bytes[offset + 1] = static_cast<char>((value >> 8) & 0xff);
}

class VelhopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.Path();
    fs::create_directories(root_ / "node" / "nwork");
    cwd_ = std::make_unique<testsupport::ScopedChdir>(scratch_.Path());
    WriteFile(Log(), "");
  }

  // doors.tmp: one 256-byte record with a recognisable pattern, `extra`
  // bytes of a further record after it.
  std::string WriteDoors(int16_t tribbsMenu, int16_t callMinutes, const std::string& extra = "") {
    std::string rec(256, '\0');
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<char>(i * 7 + 1);
    PutWord(rec, records::kTribbsMenu, tribbsMenu);
    PutWord(rec, records::kCallMinutes, callMinutes);
    WriteFile(Doors(), rec + extra);
    return rec + extra;
  }
  void WriteTribbsSys(const std::string& line7) {
    WriteFile(root_ / "node" / "TRIBBS.SYS",
              "1\r\nAda Lovelace\r\nsecret\r\n100\r\nY\r\n1\r\n" + line7 + "\r\nX\r\n");
  }

  int Run(std::vector<std::string> args) {
    out_.clear();
    err_.clear();
    jump::VelhopEnv env;
    env.out = [this](const std::string& s) { out_ += s; };
    env.err = [this](const std::string& s) { err_ += s; };
    env.colour = colour_;
    env.clock = &clock_;
    env.doorProgram = "/opt/velmora/velmora";
    return jump::RunVelhop(args, env);
  }

  fs::path Doors() const { return root_ / "node" / "nwork" / "doors.tmp"; }
  fs::path Log() const { return root_ / "node" / "nwork" / "callers.log"; }
  std::string Node() const { return (root_ / "node").string(); }
  bool HandOffFilesExist() const {
    return fs::exists(root_ / "Vetemp.bat") || fs::exists(root_ / "Vetemp.tmp");
  }

  testsupport::ScratchDir scratch_;
  std::unique_ptr<testsupport::ScopedChdir> cwd_;
  fs::path root_;
  host::FakeClock clock_{14, 7, 30};
  bool colour_ = false;
  std::string out_, err_;
};

struct TribbsCase {
  const char* target;
  int16_t startCode;
  int16_t code;
  const char* log;
};

TEST_F(VelhopTest, TribbsTargetsWriteTheirCodeAndLogLine) {
  const TribbsCase cases[] = {
      {"TRIBFILE", 4, 5, "    Selected Tribbs File Menu from the Tribbs Main Menu."},
      {"TRIBMAIN", 5, 4, "    Selected Tribbs Main Menu from the Tribbs File Menu."},
      {"TRIBMESS", 0, 6, "    Selected Tribbs Message Menu from the Tribbs Door Menu."},
      {"TRIBDOOR", 6, 0, "    Selected Tribbs Door Menu from the Tribbs Message Menu."},
      {"TRIBSYS", 3, 7, "    Selected Tribbs Sysop Menu from the Tribbs Logon Menu."},
      {"TRIBLOG", 7, 3, "    Selected Tribbs Logon Menu from the Tribbs Sysop Menu."},
      // Codes without a Tribbs menu name keep the blanks around the empty name.
      {"TRIBMAIN", 1, 4, "    Selected Tribbs Main Menu from the Tribbs  Menu."},
      {"TRIBMAIN", 2, 4, "    Selected Tribbs Main Menu from the Tribbs  Menu."},
      {"TRIBMAIN", -1, 4, "    Selected Tribbs Main Menu from the Tribbs  Menu."},
  };
  for (const TribbsCase& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " from code " + std::to_string(c.startCode));
    WriteFile(Log(), "earlier line\r\n");
    const std::string before = WriteDoors(c.startCode, 60, std::string(300, 'Z'));

    EXPECT_EQ(Run({Node(), c.target}), 0);

    EXPECT_EQ(ReadFile(Log()), "earlier line\r\n" + std::string(c.log) + "\r\n");
    std::string expected = before;
    PutWord(expected, records::kTribbsMenu, c.code);
    EXPECT_EQ(ReadFile(Doors()), expected);  // one word changed, further bytes kept
    EXPECT_EQ(out_, kBannerLine + "Jumping to a Tribbs Menu\n");
    EXPECT_EQ(err_, "");
    EXPECT_FALSE(HandOffFilesExist());
  }
}

struct DoorCase {
  const char* target;
  const char* line7;
  int16_t callMinutes;
  const char* storedName;
  int16_t minutesLeft;
  int16_t minutesOn;
};

TEST_F(VelhopTest, DoorMenuTargetsWriteTheHandOffFiles) {
  const std::string longName(300, 'M');
  const DoorCase cases[] = {
      {"GAMES", "42", 60, "GAMES", 42, 18},
      // Only the exact capitals name a Tribbs menu.
      {"tribmain", "42", 60, "tribmain", 42, 18},
      {"TribFile", "42", 60, "TribFile", 42, 18},
      {"TRIBMAIN ", "42", 60, "TRIBMAIN", 42, 18},
      {"ADVENTURE1", "10", 30, "ADVENTUR", 10, 20},
      {longName.c_str(), "10", 30, "MMMMMMMM", 10, 20},
      // Line 7 that is not wholly a number counts as no minutes left.
      {"GAMES", "42 ", 60, "GAMES", 0, 60},
      {"GAMES", "abc", 60, "GAMES", 0, 60},
      {"GAMES", "", 60, "GAMES", 0, 60},
      {"GAMES", "   -5", 60, "GAMES", -5, 65},
      {"GAMES", "99", 20, "GAMES", 99, -79},
  };
  for (const DoorCase& c : cases) {
    SCOPED_TRACE(std::string(c.target).substr(0, 20) + " / line 7 \"" + c.line7 + "\"");
    WriteFile(Log(), "");
    const std::string doorsBefore = WriteDoors(0, c.callMinutes, "tail");
    WriteTribbsSys(c.line7);
    WriteFile(root_ / "Vetemp.trm", "another call's terminal answers\r\n");

    EXPECT_EQ(Run({Node(), c.target}), 1);
    EXPECT_FALSE(fs::exists(root_ / "Vetemp.trm"));

    EXPECT_EQ(ReadFile(Log()),
              "    Selected Velmora " + std::string(c.target) + " from the Tribbs Door Menu.\r\n");
    EXPECT_EQ(ReadFile(Doors()), doorsBefore);
    EXPECT_EQ(ReadFile(root_ / "Vetemp.bat"),
              "@ECHO OFF\r\nCALL \r\n'/opt/velmora/velmora' 'Velmora.cfg'\r\n");
    const std::string resume = ReadFile(root_ / "Vetemp.tmp");
    ASSERT_EQ(resume.size(), records::kResumeRecordSize);
    const std::string name = c.storedName;
    EXPECT_EQ(Word(resume, 0), 0);
    EXPECT_EQ(static_cast<size_t>(resume[2]), name.size());
    EXPECT_EQ(resume.substr(3, name.size()), name);
    EXPECT_EQ(Word(resume, 11), c.minutesLeft);
    EXPECT_EQ(Word(resume, 13), c.minutesOn);
    EXPECT_EQ(Word(resume, 15), 7);  // minute of the hour at 14:07:30
    EXPECT_EQ(Word(resume, 17), 3);
    EXPECT_EQ(out_, kBannerLine + "Changing Menus to Velmora " + c.target + "\n");
    EXPECT_EQ(err_, "");
    fs::remove(root_ / "Vetemp.bat");
    fs::remove(root_ / "Vetemp.tmp");
  }
}

TEST(ParseMinutesLeft, ReadsOnlyWholeNumbers) {
  const struct {
    std::string line;
    int16_t value;
  } cases[] = {
      {"42", 42},
      {"  42", 42},
      {"+42", 42},
      {"-42", -42},
      {"0", 0},
      {"32767", 32767},
      {"-32768", -32768},
      {"007", 7},
      {"42 ", 0},
      {"4 2", 0},
      {"abc", 0},
      {"42abc", 0},
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {"+-1", 0},
      {"\t42", 0},
      {"32768", 0},
      {"-32769", 0},
      {std::string(300, '9'), 0},
      {std::string(298, '0') + "42", 42},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jump::ParseMinutesLeft(c.line), c.value) << '"' << c.line.substr(0, 20) << '"';
  }
}

TEST_F(VelhopTest, ConfigurationParameterNamesTheDoorsConfiguration) {
  WriteDoors(4, 60);
  WriteTribbsSys("30");
  EXPECT_EQ(Run({Node(), "GAMES", "/etc/bbs/node 1.cfg"}), 1);
  EXPECT_EQ(ReadFile(root_ / "Vetemp.bat"),
            "@ECHO OFF\r\nCALL \r\n'/opt/velmora/velmora' '/etc/bbs/node 1.cfg'\r\n");

  // Present but empty: the default, since no file has an empty name.
  EXPECT_EQ(Run({Node(), "GAMES", ""}), 1);
  EXPECT_EQ(ReadFile(root_ / "Vetemp.bat"),
            "@ECHO OFF\r\nCALL \r\n'/opt/velmora/velmora' 'Velmora.cfg'\r\n");
}

TEST_F(VelhopTest, UsageTouchesNothing) {
  const std::string doors = WriteDoors(4, 60);
  WriteTribbsSys("30");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"--help"}, {"--help", "GAMES"}}) {
    EXPECT_EQ(Run(args), 0);
    EXPECT_NE(out_.find("Usage: velhop NODEDIR TARGET [CONFIG]"), std::string::npos);
    EXPECT_EQ(out_.find("Velhop for use"), std::string::npos);
  }
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(out_.rfind("velhop ", 0), 0u) << out_;
  EXPECT_EQ(out_.find("Velhop for use"), std::string::npos);
  EXPECT_EQ(ReadFile(Log()), "");
  EXPECT_EQ(ReadFile(Doors()), doors);
  EXPECT_FALSE(HandOffFilesExist());
}

TEST_F(VelhopTest, EmptyTargetIsAMenuOfTheDoorWithAnEmptyName) {
  WriteDoors(4, 60);
  WriteTribbsSys("30");
  EXPECT_EQ(Run({Node()}), 1);
  EXPECT_EQ(ReadFile(Log()), "    Selected Velmora  from the Tribbs Main Menu.\r\n");
  const std::string resume = ReadFile(root_ / "Vetemp.tmp");
  ASSERT_EQ(resume.size(), records::kResumeRecordSize);
  EXPECT_EQ(resume[2], 0);
  EXPECT_EQ(out_, kBannerLine + "Changing Menus to Velmora \n");
}

TEST_F(VelhopTest, EmptyNodeDirectoryLooksInTheRoot) {
  // "" + "\nwork\doors.tmp" is a name in the root directory, which has no
  // Tribbs work file here: nothing to do.
  EXPECT_EQ(Run({"", "TRIBMAIN"}), 0);
  EXPECT_EQ(out_, kBannerLine);
  EXPECT_FALSE(HandOffFilesExist());
}

TEST_F(VelhopTest, MissingDoorsTmpEndsAfterTheBanner) {
  WriteTribbsSys("30");
  for (const char* target : {"TRIBMAIN", "GAMES"}) {
    EXPECT_EQ(Run({Node(), target}), 0);
    EXPECT_EQ(out_, kBannerLine);
    EXPECT_EQ(err_, "");
  }
  EXPECT_EQ(ReadFile(Log()), "");
  EXPECT_FALSE(fs::exists(Doors()));
  EXPECT_FALSE(HandOffFilesExist());
}

TEST_F(VelhopTest, ShortDoorsTmpIsAReadFault) {
  WriteFile(Doors(), std::string(100, 'x'));
  WriteTribbsSys("30");
  EXPECT_EQ(Run({Node(), "TRIBMAIN"}), 100);
  EXPECT_NE(err_.find("doors.tmp"), std::string::npos);
  EXPECT_EQ(err_.find('\n'), err_.size() - 1);  // one line
  EXPECT_EQ(ReadFile(Doors()), std::string(100, 'x'));
  EXPECT_EQ(ReadFile(Log()), "");
}

TEST_F(VelhopTest, MissingTribbsSysStopsAfterTheLogLine) {
  const std::string doors = WriteDoors(0, 60);
  EXPECT_EQ(Run({Node(), "GAMES"}), 2);
  EXPECT_EQ(ReadFile(Log()), "    Selected Velmora GAMES from the Tribbs Door Menu.\r\n");
  EXPECT_FALSE(HandOffFilesExist());
  EXPECT_EQ(ReadFile(Doors()), doors);
  EXPECT_NE(err_.find("tribbs.sys"), std::string::npos);
  EXPECT_EQ(out_, kBannerLine);
}

// A read that fails once the file is open (/proc/self/mem is a regular file
// whose first bytes cannot be read) is the read fault, not a line 7 of 0.
TEST_F(VelhopTest, AFailedReadOfTribbsSysIsAReadFault) {
  const std::string doors = WriteDoors(0, 60);
  fs::create_symlink("/proc/self/mem", root_ / "node" / "tribbs.sys");
  EXPECT_EQ(Run({Node(), "GAMES"}), 100);
  EXPECT_NE(err_.find("tribbs.sys"), std::string::npos) << err_;
  EXPECT_FALSE(HandOffFilesExist());
  EXPECT_EQ(ReadFile(Doors()), doors);
}

TEST_F(VelhopTest, TheFatalLineSpellsOutControlBytes) {
  WriteDoors(0, 60);
  // A node directory whose name carries a terminal title sequence.
  const std::string node = Node() + "\x1b]0;owned\x07";
  fs::create_directories(root_ / ("node\x1b]0;owned\x07") / "nwork");
  fs::copy_file(Doors(), root_ / ("node\x1b]0;owned\x07") / "nwork" / "doors.tmp");
  EXPECT_EQ(Run({node, "GAMES"}), 2);
  EXPECT_NE(err_.find("^[]0;owned^G"), std::string::npos) << err_;
  EXPECT_EQ(err_.find_first_of("\x1b\x07"), std::string::npos);
  EXPECT_EQ(err_.find('\n'), err_.size() - 1);
}

TEST_F(VelhopTest, MissingCallersLogIsSkippedSilently) {
  fs::remove(Log());
  WriteDoors(4, 60);
  WriteTribbsSys("30");
  EXPECT_EQ(Run({Node(), "TRIBFILE"}), 0);
  EXPECT_EQ(Run({Node(), "GAMES"}), 1);
  EXPECT_FALSE(fs::exists(Log()));
  EXPECT_EQ(err_, "");
}

TEST_F(VelhopTest, NamesAreLookedUpWithoutRegardToCase) {
  fs::rename(root_ / "node" / "nwork", root_ / "node" / "NWORK");
  fs::rename(root_ / "node" / "NWORK" / "callers.log", root_ / "node" / "NWORK" / "CALLERS.LOG");
  WriteFile(root_ / "node" / "NWORK" / "DOORS.TMP", std::string(256, '\0'));
  WriteFile(root_ / "node" / "tribbs.sys", "\n\n\n\n\n\n25\n");
  WriteFile(root_ / "VETEMP.BAT", "old");
  EXPECT_EQ(Run({Node(), "MAIN"}), 1);
  EXPECT_EQ(ReadFile(root_ / "node" / "NWORK" / "CALLERS.LOG"),
            "    Selected Velmora MAIN from the Tribbs Door Menu.\r\n");
  EXPECT_EQ(ReadFile(root_ / "VETEMP.BAT").substr(0, 9), "@ECHO OFF");
  EXPECT_EQ(Word(ReadFile(root_ / "Vetemp.tmp"), 11), 25);
}

TEST_F(VelhopTest, ColourSequencesOnlyWhenAsked) {
  colour_ = true;
  WriteDoors(4, 60);
  WriteTribbsSys("30");
  EXPECT_EQ(Run({Node(), "GAMES"}), 1);
  EXPECT_EQ(out_,
            "\x1b[0;1;33;40m"
            "Velhop for use with Velmora to \"Jump\" from menu to menu version 2.0"
            "\x1b[0m\n"
            "\x1b[0;1;37;40mChanging Menus to Velmora \x1b[0m"
            "\x1b[0;1;36;40mGAMES\x1b[0m\n");
  EXPECT_EQ(Run({Node(), "TRIBMAIN"}), 0);
  EXPECT_EQ(out_.substr(out_.find('\n') + 1), "\x1b[0;1;37;40mJumping to a Tribbs Menu\x1b[0m\n");
}

TEST_F(VelhopTest, BatchLineRunsTheDoorWithExactlyItsConfiguration) {
  // A stand-in door program that records its arguments.
  const fs::path bin = root_ / "it's $(bin)";
  fs::create_directories(bin);
  WriteFile(bin / "velmora",
            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > args.out\n");
  fs::permissions(bin / "velmora", fs::perms::owner_all);
  WriteDoors(4, 60);
  WriteTribbsSys("30");
  const std::string config = "a'b $(touch pwned) `touch pwned`; touch pwned \"x\\";

  jump::VelhopEnv env;
  env.out = [](const std::string&) {};
  env.err = [](const std::string&) {};
  env.clock = &clock_;
  env.doorProgram = (bin / "velmora").string();
  ASSERT_EQ(jump::RunVelhop({Node(), "GAMES", config}, env), 1);

  std::string bat = ReadFile(root_ / "Vetemp.bat");
  const size_t third = bat.find("CALL \r\n") + 7;
  const std::string line = bat.substr(third, bat.size() - third - 2);
  ASSERT_EQ(std::system(line.c_str()), 0);
  EXPECT_EQ(ReadFile(root_ / "args.out"), "[" + config + "]\n");
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

TEST_F(VelhopTest, LineBreakInConfigurationNameTouchesNothing) {
  const std::string doors = WriteDoors(4, 60);
  WriteTribbsSys("30");
  for (const char* config : {"Velmora.cfg\ntouch pwned", "a\rb", "a\x1a"}) {
    EXPECT_EQ(Run({Node(), "GAMES", config}), 0);
    EXPECT_NE(err_, "");
  }
  EXPECT_EQ(ReadFile(Log()), "");
  EXPECT_EQ(ReadFile(Doors()), doors);
  EXPECT_FALSE(HandOffFilesExist());
}

}  // namespace
