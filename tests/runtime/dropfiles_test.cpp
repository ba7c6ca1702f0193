// SPDX-License-Identifier: BSD-2-Clause
// The drop-file readers: tables of file contents and the session fields they
// give, the message table, and damaged files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "platform/dosfile.h"
#include "runtime/dropfiles.h"
#include "runtime/session.h"
#include "support/scratch_dir.h"

namespace {

using testsupport::DoorTest;
using testsupport::kNoHalt;

// The last line gets its CR LF too, so {"COM1:", "2400"} becomes "COM1:\r\n2400\r\n". An empty
// list gives an empty string.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// `count` lines, all "0" except those given.
std::vector<std::string> Numbered(int count, const std::vector<std::pair<int, std::string>>& set) {
  // Filler "0" parses as a number, so a reader does not stop on lines a test leaves out. It also
  // shows up as text: a name line that is not set reads back as "0".
  std::vector<std::string> lines(size_t(count), "0");
  // Line numbers count from 1, as in the tables below, and must lie in 1..count. Nothing checks
  // this, and a larger number would write outside the vector.
  for (const auto& [n, text] : set) lines[size_t(n - 1)] = text;
  return lines;
}

// Each test writes its files into dir_, calls Run() with a reader's keyword, then looks at S() for
// the fields or at Message() for the error. Tests that loop over cases call Fresh() when fields
// left by the case before could hide a failure.
class DropFileTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Fresh();
  }
  // A new session reading from the scratch directory, given as a DOS name
  // with its trailing backslash.
  void Fresh() {
    // The reset comes first, so that it cannot undo the path set below.
    door::ResetSession();
    std::string dosDir = dir_.Path() + "/";
    for (char& c : dosDir)
      if (c == '/') c = '\\';
    // The backslash at the end matters because the file name is joined straight onto this path, as
    // the expected messages show.
    S().dropFilePath = dosDir;
  }
  // Runs the reader; the exit code of a stop, or kNoHalt. DoorExit is not
  // run, so the message stays where it was written.
  int Run(const char* keyword) {
    // Starts true because a reader that stops the program leaves the lambda before the assignment.
    // Starting from false would report a known keyword as unknown in the tests that expect a stop.
    bool known = true;
    const int code = RunUntilHalt([&] { known = door::RunDropFileReader(keyword); }, false);
    EXPECT_TRUE(known) << keyword;
    return code;
  }
  // The FEh line on the local screen, or empty.
  std::string Message() {
    // Returns the topmost message. A test that expects several messages in turn must clear the
    // window between them, or it could be given an old one.
    for (int y = 1; y <= 25; ++y) {
      std::string row = Row(y);
      // The cast is needed where char is signed: there the byte FEh would be -2 and would not
      // equal 0xFE.
      if (!row.empty() && uint8_t(row[0]) == 0xFE) {
        // A long message wraps onto the next row.
        if (row.size() == 80 && y < 25) row += Row(y + 1);
        // Only the FEh is dropped. The blank after it stays, which is why the expected texts begin
        // with " ERROR".
        return row.substr(1);
      }
    }
    return {};
  }
  // Messages show the directory in capitals, while the scratch path may hold small letters, so
  // expected texts are built from this and not from dropFilePath.
  std::string ShownDir() { return door::UpperCaseText(S().dropFilePath); }

  // Lives as long as the test and is not emptied by Fresh(). Files from an earlier case stay until
  // they are overwritten or removed.
  testsupport::ScratchDir dir_;
};

TEST_F(DropFileTest, DoorSys) {
  dir_.Write("DOOR.SYS", Lines(Numbered(40, {{1, "COM2:"}, {2, "19200"}, {4, "3"},
                                              {10, "John Q Public"}, {11, "Springfield, IL"},
                                              {12, "217-555-0100"}, {15, "100"}, {19, "45"},
                                              {20, "GR"}, {36, "Johnny"}})));
  EXPECT_EQ(Run("GAP"), kNoHalt);
  EXPECT_EQ(S().comPort, 2);
  EXPECT_EQ(S().baudRate, 19200);
  EXPECT_EQ(S().nodeNumber, 3);
  EXPECT_EQ(S().callerName, "John Q Public");
  EXPECT_EQ(S().callerCity, "Springfield, IL");
  EXPECT_EQ(S().callerPhone, "217-555-0100");
  EXPECT_EQ(S().securityLevel, 100);
  EXPECT_EQ(S().timeLimit, 45);
  EXPECT_TRUE(S().ansiEnabled);
  EXPECT_EQ(S().callerAlias, "Johnny");
}

TEST_F(DropFileTest, DoorSysVariants) {
  // The fields set and count describe the file; those after them are what the session must hold
  // once it is read.
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> set;
    int count;
    int16_t port;
    int32_t baud;
    bool ansi;
    std::string alias;
    int16_t node;
  };
  const std::vector<Case> cases = {
      {"COM0 is local whatever line 2 says", {{1, "COM0:"}, {2, "19200"}, {4, "2"}}, 36, 0, 0,
       false, "0", 2},
      {"NG turns ANSI off", {{1, "COM1:"}, {2, "2400"}, {4, "1"}, {20, "NG"}}, 36, 1, 2400, false,
       "0", 1},
      {"gr is not GR", {{1, "COM1:"}, {2, "2400"}, {4, "1"}, {20, "gr"}}, 36, 1, 2400, false, "0",
       1},
      {"GR and a blank is not GR", {{1, "COM1:"}, {2, "2400"}, {4, "1"}, {20, "GR "}}, 36, 1,
       2400, false, "0", 1},
      {"20 lines leave the alias", {{1, "COM1:"}, {2, "2400"}, {4, "1"}, {20, "GR"}}, 20, 1, 2400,
       true, "", 1},
      {"two-digit port keeps its first digit", {{1, "COM12"}, {2, "9600"}, {4, "1"}}, 36, 1, 9600,
       false, "0", 1},
      {"short port line", {{1, "CO"}, {2, "9600"}, {4, "1"}}, 36, 0, 0, false, "0", 1},
      {"number with trailing text", {{1, "COM1:"}, {2, "9600 8N1"}, {4, "7"}}, 36, 1, 9600, false,
       "0", 7},
  };
  for (const Case& c : cases) {
    Fresh();
    dir_.Write("DOOR.SYS", Lines(Numbered(c.count, c.set)));
    EXPECT_EQ(Run("GAP"), kNoHalt) << c.name;
    EXPECT_EQ(S().comPort, c.port) << c.name;
    EXPECT_EQ(S().baudRate, c.baud) << c.name;
    EXPECT_EQ(S().ansiEnabled, c.ansi) << c.name;
    EXPECT_EQ(S().callerAlias, c.alias) << c.name;
    EXPECT_EQ(S().nodeNumber, c.node) << c.name;
  }
}

TEST_F(DropFileTest, ABlankLineMakesTheNumberComeFromTheNextLine) {
  // Line 4 is empty: the node comes from line 5, and every later line is read
  // one further down.
  std::vector<std::string> lines = Numbered(37, {{1, "COM1:"}, {2, "2400"}, {4, ""}, {5, "6"},
                                                 {11, "Name"}, {16, "55"}, {20, "30"}, {21, "GR"}});
  dir_.Write("door.sys", Lines(lines));
  EXPECT_EQ(Run("GAP"), kNoHalt);
  EXPECT_EQ(S().nodeNumber, 6);
  EXPECT_EQ(S().callerName, "Name");
  EXPECT_EQ(S().securityLevel, 55);
  EXPECT_EQ(S().timeLimit, 30);
  EXPECT_TRUE(S().ansiEnabled);
}

TEST_F(DropFileTest, Dorinfo1Def) {
  dir_.Write("DORINFO1.DEF", Lines({"BBS", "SYSOP", "ONE", "COM2", "19200 BAUD,N,8,1", "0",
                                    "JOHN", "DOE", "Boston, MA", "1", "50", "33"}));
  EXPECT_EQ(Run("RBBS"), kNoHalt);
  EXPECT_EQ(S().comPort, 2);
  EXPECT_EQ(S().baudRate, 19200);
  EXPECT_EQ(S().callerName, "JOHN DOE");
  EXPECT_EQ(S().callerAlias, "JOHN DOE");
  EXPECT_EQ(S().callerCity, "Boston, MA");
  EXPECT_TRUE(S().ansiEnabled);
  EXPECT_EQ(S().securityLevel, 50);
  EXPECT_EQ(S().timeLimit, 33);
  EXPECT_EQ(S().nodeNumber, 1);  // not in this file
}

TEST_F(DropFileTest, CallinfoRateCodes) {
  struct Case { std::string line; int32_t baud; };
  // Text that is not a number, an empty line and a number too long to hold all count as code 0
  // here, giving 2400. The other readers' number lines stop the program on such text.
  const std::vector<Case> cases = {
      {"0", 2400}, {"1", 300}, {"2", 1200}, {"3", 9600}, {"4", 19200}, {"5", 0},
      {"7", 14400},   // unknown code: the rate stays
      {"-1", 14400},
      {"  3", 9600},  // leading blanks are skipped
      {"3 ", 2400},   // trailing ones are not: the value is 0
      {"x", 2400},    {"", 2400},
      {"99999999999999999999999999999999999999", 2400},
  };
  for (const Case& c : cases) {
    Fresh();
    // No code gives 14400, so finding it after the read proves that the reader left the rate
    // alone.
    S().baudRate = 14400;
    std::vector<std::string> lines =
        Numbered(35, {{1, "Jane Roe"}, {2, c.line}, {3, "Austin"}, {4, "20"}, {5, "40"},
                      {6, "COLOR"}, {17, "512-555-0101"}, {29, "COM3"}, {35, "4"}});
    dir_.Write("CALLINFO.BBS", Lines(lines));
    EXPECT_EQ(Run("WC"), kNoHalt) << c.line;
    EXPECT_EQ(S().baudRate, c.baud) << c.line;
    EXPECT_EQ(S().callerName, "Jane Roe");
    EXPECT_EQ(S().callerAlias, "Jane Roe");
    EXPECT_EQ(S().callerCity, "Austin");
    EXPECT_EQ(S().securityLevel, 20);
    EXPECT_EQ(S().timeLimit, 40);
    EXPECT_TRUE(S().ansiEnabled);
    EXPECT_EQ(S().callerPhone, "512-555-0101");
    EXPECT_EQ(S().comPort, 3);
    EXPECT_EQ(S().nodeNumber, 4);
  }
}

TEST_F(DropFileTest, SfdoorsDat) {
  dir_.Write("SFDOORS.DAT", Lines(Numbered(24, {{2, "Ann Lee"}, {5, "9600"}, {6, "1"},
                                                {7, "25"}, {10, "TRUE"}, {11, "90"}, {24, "2"}})));
  EXPECT_EQ(Run("SF"), kNoHalt);
  EXPECT_EQ(S().callerName, "Ann Lee");
  EXPECT_EQ(S().callerAlias, "Ann Lee");
  EXPECT_EQ(S().baudRate, 9600);
  EXPECT_EQ(S().comPort, 1);
  EXPECT_EQ(S().timeLimit, 25);
  EXPECT_TRUE(S().ansiEnabled);
  EXPECT_EQ(S().securityLevel, 90);
  EXPECT_EQ(S().nodeNumber, 2);
}

TEST_F(DropFileTest, ChainTxtSecondsLeft) {
  struct Case { std::string seconds; int16_t minutes; };
  // Seconds are divided by 60 and cut toward zero: 3599 gives 59, -30 gives 0 and -90 gives -1.
  // For 70000 the 16-bit value is 70000 - 65536 = 4464, and 4464 / 60 gives 74.
  const std::vector<Case> cases = {
      {"3540", 59}, {"3599", 59}, {"-30", 0}, {"-90", -1}, {"60", 1},
      {"70000", 74},  // kept as 16 bits: 4464 seconds
  };
  for (const Case& c : cases) {
    Fresh();
    dir_.Write("chain.txt", Lines(Numbered(21, {{2, "Handle"}, {3, "Real Name"}, {11, "30"},
                                                 {14, "1"}, {16, c.seconds}, {20, "2400"},
                                                 {21, "2"}})));
    EXPECT_EQ(Run("WWIV"), kNoHalt) << c.seconds;
    EXPECT_EQ(S().timeLimit, c.minutes) << c.seconds;
    EXPECT_EQ(S().callerAlias, "Handle");
    EXPECT_EQ(S().callerName, "Real Name");
    EXPECT_EQ(S().securityLevel, 30);
    EXPECT_TRUE(S().ansiEnabled);
    EXPECT_EQ(S().baudRate, 2400);
    EXPECT_EQ(S().comPort, 2);
    EXPECT_EQ(S().callerCity, "");
  }
}

TEST_F(DropFileTest, TribbsSys) {
  // The mixed-case spelling is deliberate: the reader must find the file however its name is
  // capitalised.
  dir_.Write("Tribbs.Sys", Lines(Numbered(19, {{2, "Bob Smith"}, {4, "10"}, {6, "Y"}, {7, "58"},
                                                {11, "5"}, {12, "3"}, {13, "28800"},
                                                {19, "Bobby"}})));
  EXPECT_EQ(Run("TRIBBS"), kNoHalt);
  EXPECT_EQ(S().callerName, "Bob Smith");
  EXPECT_EQ(S().securityLevel, 10);
  EXPECT_TRUE(S().ansiEnabled);
  EXPECT_EQ(S().timeLimit, 58);
  EXPECT_EQ(S().nodeNumber, 5);
  EXPECT_EQ(S().comPort, 3);
  EXPECT_EQ(S().baudRate, 28800);
  EXPECT_EQ(S().callerAlias, "Bobby");
}

// The reader looks for "tribbs.sys" and reads "TRIBBS.SYS": where the
// directory holds both spellings, each name finds its own file, as it did
// when the look and the read were two opens; with one of them, the one
// open serves both.
TEST_F(DropFileTest, TheLookAndTheReadFindTheirOwnSpellings) {
  const std::string tribbs =
      Lines(Numbered(19, {{2, "Upper Case"}, {4, "10"}, {7, "58"}, {13, "2400"}}));
  // The two files differ in the caller's name, so callerName tells which of them was read.
  const std::string other = Lines(Numbered(19, {{2, "Lower Case"}, {4, "10"}, {13, "2400"}}));
  struct Case { const char* what; bool lower, upper; int code; const char* caller; };
  const Case cases[] = {
      {"both spellings", true, true, kNoHalt, "Upper Case"},
      {"the look's alone", true, false, kNoHalt, "Lower Case"},
      {"the read's alone", false, true, kNoHalt, "Upper Case"},
  };
  for (const Case& c : cases) {
    // Both spellings must go before each case, since the directory is kept and "the look's alone"
    // would otherwise still find TRIBBS.SYS. Removing a file that is not there just fails, and the
    // result is ignored.
    std::remove((dir_.Path() + "/tribbs.sys").c_str());
    std::remove((dir_.Path() + "/TRIBBS.SYS").c_str());
    if (c.lower) dir_.Write("tribbs.sys", other);
    if (c.upper) dir_.Write("TRIBBS.SYS", tribbs);
    Fresh();
    EXPECT_EQ(Run("TRIBBS"), c.code) << c.what;
    EXPECT_EQ(S().callerName, c.caller) << c.what;
  }
}

// PCBOARD.SYS and USERS built byte by byte at their offsets.
struct PcbFiles {
  std::string pcb = std::string(128, ' ');
  std::string users;
  // Builds a pair of files that reads without error; tests then change single fields of it.
  // Offsets count from 0. Numbers are stored in three ways: two bytes with the low one first, a
  // single byte, or digits as text.
  PcbFiles() {
    Put(pcb, 11, "Y");
    Put(pcb, 18, " 9600");
    // The user record number counts from 1, so 2 selects the record built with r = 1, at byte 400
    // of USERS.
    dos::PutLe16(pcb, 23, 2);
    Put(pcb, 84, "  MARY JONES");
    dos::PutLe16(pcb, 109, 75);
    // A value above 127 shows that the node byte is read as unsigned; taken as a signed char it
    // would be -56.
    pcb[111] = char(200);
    pcb[125] = '2';
    // Each record carries its own number in the city, phone and level, so reading the wrong one
    // shows up: record 2 gives "City 1", "555-0001" and 101.
    for (int r = 0; r < 3; ++r) {
      std::string rec(400, ' ');
      Put(rec, 25, " City " + std::to_string(r));
      Put(rec, 61, "555-000" + std::to_string(r));
      rec[107] = char(100 + r);
      users += rec;
    }
  }
  static void Put(std::string& rec, size_t at, const std::string& text) {
    // Replaces as many characters as it writes, so the record keeps its length and later fields
    // their offsets. The text must fit inside the record: running over the end would lengthen it,
    // and starting past the end throws.
    rec.replace(at, text.size(), text);
  }
};

TEST_F(DropFileTest, PcboardSysWithUsers) {
  PcbFiles f;
  dir_.Write("PCBOARD.SYS", f.pcb);
  dir_.Write("USERS", f.users);
  // The name and city are stored with leading blanks, and the expected values have none, so the
  // reader must trim them.
  EXPECT_EQ(Run("PCB"), kNoHalt);
  EXPECT_TRUE(S().ansiEnabled);
  EXPECT_EQ(S().baudRate, 9600);
  EXPECT_EQ(S().callerName, "MARY JONES");
  EXPECT_EQ(S().callerAlias, "MARY JONES");
  EXPECT_EQ(S().timeLimit, 75);
  EXPECT_EQ(S().nodeNumber, 200);
  EXPECT_EQ(S().comPort, 2);
  EXPECT_EQ(S().callerCity, "City 1");
  EXPECT_EQ(S().callerPhone, "555-0001");
  EXPECT_EQ(S().securityLevel, 101);
}

TEST_F(DropFileTest, PcboardRateText) {
  struct Case { std::string text; int32_t baud; };
  // Each text is exactly five characters, filling offsets 18 to 22; a sixth would overwrite the
  // user record number at 23. Blanks around the digits are allowed, but one inside, as in "96 00",
  // makes the rate 0.
  const std::vector<Case> cases = {
      {"Local", 0}, {" 9600", 9600}, {"2400 ", 2400}, {"     ", 0}, {"96 00", 0}, {"+1200", 1200},
  };
  for (const Case& c : cases) {
    Fresh();
    PcbFiles f;
    PcbFiles::Put(f.pcb, 18, c.text);
    dir_.Write("PCBOARD.SYS", f.pcb);
    dir_.Write("USERS", f.users);
    EXPECT_EQ(Run("PCB"), kNoHalt) << c.text;
    EXPECT_EQ(S().baudRate, c.baud) << c.text;
  }
}

TEST_F(DropFileTest, PcboardFailures) {
  struct Case {
    const char* name;
    // Changes a good pair in place, so each case differs from the files that read correctly in one
    // respect.
    std::function<void(PcbFiles&)> damage;
    bool writeUsers;
    std::string message;  // after the directory
  };
  // USERS holds three records, 1200 bytes, so record 4 would begin right at its end. Cut to 700
  // bytes, it still holds the start of record 2, which runs from byte 400 to 799, but not all of
  // it.
  const std::vector<Case> cases = {
      {"user record 0", [](PcbFiles& f) { dos::PutLe16(f.pcb, 23, 0); }, true, "USERS!"},
      {"user record negative", [](PcbFiles& f) { dos::PutLe16(f.pcb, 23, -5); }, true, "USERS!"},
      {"user record past the end", [](PcbFiles& f) { dos::PutLe16(f.pcb, 23, 4); }, true,
       "USERS!"},
      {"USERS cut inside the record", [](PcbFiles& f) { f.users.resize(700); }, true, "USERS!"},
      {"PCBOARD.SYS of 10 bytes", [](PcbFiles& f) { f.pcb.resize(10); }, true, "PCBOARD.SYS!"},
      {"PCBOARD.SYS empty", [](PcbFiles& f) { f.pcb.clear(); }, true, "PCBOARD.SYS!"},
      {"negative rate", [](PcbFiles& f) { PcbFiles::Put(f.pcb, 18, "-2400"); }, true,
       "PCBOARD.SYS!"},
  };
  for (const Case& c : cases) {
    Fresh();
    // Message() returns the topmost message, so the one from the case before has to go first.
    Screen().ClearWindow();
    PcbFiles f;
    c.damage(f);
    dir_.Write("PCBOARD.SYS", f.pcb);
    if (c.writeUsers) dir_.Write("USERS", f.users);
    EXPECT_EQ(Run("PCB"), 0) << c.name;
    EXPECT_EQ(Message(), " ERROR reading from file: " + ShownDir() + c.message) << c.name;
  }
}

TEST_F(DropFileTest, PcboardWithoutUsers) {
  // A missing USERS is reported as not found, unlike a damaged one, which gives the reading error
  // tested above.
  dir_.Write("PCBOARD.SYS", PcbFiles().pcb);
  EXPECT_EQ(Run("PCB"), 0);
  EXPECT_EQ(Message(), " ERROR: " + ShownDir() + "USERS not found!");
}

TEST_F(DropFileTest, NotFoundMessages) {
  struct Case { const char* keyword; const char* file; };
  const std::vector<Case> cases = {
      {"GAP", "DOOR.SYS"},       {"RBBS", "DORINFO1.DEF"}, {"WC", "CALLINFO.BBS"},
      {"SF", "SFDOORS.DAT"},     {"PCB", "PCBOARD.SYS"},   {"WWIV", "CHAIN.TXT"},
      {"TRIBBS", "TRIBBS.SYS"},  {"DOOR32", "DOOR32.SYS"},
  };
  // No file is written, so each reader stops at its first look. The message names the file in
  // capitals.
  for (const Case& c : cases) {
    Screen().ClearWindow();
    EXPECT_EQ(Run(c.keyword), 0) << c.keyword;
    EXPECT_EQ(Message(), std::string(" ERROR: ") + ShownDir() + c.file + " not found!") << c.keyword;
  }
}

TEST_F(DropFileTest, ReadingMessages) {
  // A token that is not a number, in the first number each reader takes.
  struct Case { const char* keyword; const char* file; std::string bytes; std::string end; };
  // The bytes end with the bad token, so the lines before it must be accepted for the reader to
  // get that far. The ends differ: the messages for DOOR.SYS and DORINFO1.DEF have no exclamation
  // mark.
  const std::vector<Case> cases = {
      {"GAP", "door.sys", Lines({"COM1:", "ABC"}), "DOOR.SYS"},
      {"RBBS", "dorinfo1.def", Lines({"a", "b", "c", "COM1", "19200BAUD"}), "DORINFO1.DEF"},
      {"WC", "callinfo.bbs", Lines({"n", "0", "c", "level"}), "CALLINFO.BBS!"},
      {"SF", "sfdoors.dat", Lines({"1", "n", "x", "x", "fast"}), "SFDOORS.DAT!"},
      {"WWIV", "chain.txt", Lines(Numbered(11, {{11, "high"}})), "CHAIN.TXT!"},
      {"TRIBBS", "tribbs.sys", Lines({"1", "n", "x", "4x"}), "TRIBBS.SYS!"},
      {"DOOR32", "door32.sys", Lines({"two"}), "DOOR32.SYS!"},
  };
  for (const Case& c : cases) {
    Screen().ClearWindow();
    dir_.Write(c.file, c.bytes);
    EXPECT_EQ(Run(c.keyword), 0) << c.keyword;
    // The DOOR.SYS reader has its own wording; the other readers share one.
    const std::string start =
        std::string(c.keyword) == "GAP" ? " ERROR: Could not read from file: " : " ERROR reading from file: ";
    EXPECT_EQ(Message(), start + ShownDir() + c.end) << c.keyword;
  }
}

TEST_F(DropFileTest, NegativeRatesAndOverlongNumbersAreDamagedFiles) {
  const std::string big(40, '9');
  struct Case { const char* keyword; const char* file; std::string bytes; std::string message; };
  // The % stands for the directory, which is known only at run time. 4294967297 is 2^32 + 1: cut
  // to 32 bits it would pass as node 1, so it must be refused and not wrapped.
  const std::vector<Case> cases = {
      {"GAP", "door.sys", Lines({"COM1:", "-2400"}), " ERROR: Could not read from file: %DOOR.SYS"},
      {"GAP", "door.sys", Lines({"COM1:", big}), " ERROR: Could not read from file: %DOOR.SYS"},
      {"GAP", "door.sys", Lines({"COM1:", "2400", "x", "4294967297"}),
       " ERROR: Could not read from file: %DOOR.SYS"},
      {"SF", "sfdoors.dat", Lines({"1", "n", "x", "x", "-9600"}),
       " ERROR reading from file: %SFDOORS.DAT!"},
      {"TRIBBS", "tribbs.sys", Lines(Numbered(13, {{4, "1"}, {7, "1"}, {11, "1"}, {12, "1"},
                                                   {13, "-1"}})),
       " ERROR reading from file: %TRIBBS.SYS!"},
  };
  for (const Case& c : cases) {
    Fresh();
    Screen().ClearWindow();
    dir_.Write(c.file, c.bytes);
    EXPECT_EQ(Run(c.keyword), 0) << c.bytes;
    std::string expected = c.message;
    // Each message must contain a %, because replace throws when find has found nothing.
    expected.replace(expected.find('%'), 1, ShownDir());
    EXPECT_EQ(Message(), expected) << c.bytes;
  }
}

TEST_F(DropFileTest, AReadOnlyDropFileCountsAsMissing) {
  // Permission bits do not hold root back, so the file would open and the expected message would
  // not appear.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  dir_.Write("DOOR.SYS", Lines({"COM1:", "2400"}));
  // The file can still be read; only the right to write is missing, and that is enough for the
  // reader to report it as not found.
  ASSERT_EQ(chmod((dir_ / "DOOR.SYS").c_str(), 0444), 0);
  EXPECT_EQ(Run("GAP"), 0);
  EXPECT_EQ(Message(), " ERROR: " + ShownDir() + "DOOR.SYS not found!");
}

TEST_F(DropFileTest, TheDirectoryIsShownInCapitals) {
  // Set by hand in small letters to a directory that need not exist, so the expected text can be
  // written out whole.
  S().dropFilePath = "d:\\bbs\\node1\\";
  EXPECT_EQ(Run("GAP"), 0);
  EXPECT_EQ(Message(), " ERROR: D:\\BBS\\NODE1\\DOOR.SYS not found!");
}

TEST_F(DropFileTest, UnknownKeywordsPickNoReader) {
  // Called directly because Run() expects the keyword to be known. Keywords must match whole and
  // in capitals: "gap" fails, and so does "DOOR", although DOOR32 begins with it.
  for (const char* k : {"gap", "XYZ", "", "DOOR"}) EXPECT_FALSE(door::RunDropFileReader(k)) << k;
  EXPECT_FALSE(door::RunDropFileReader(nullptr));
}

TEST_F(DropFileTest, AnEmptyFileGivesTheDefaults) {
  // A line past the end of the file reads as empty, and an empty number as 0, not as damage. PCB
  // is left out because an empty PCBOARD.SYS is an error, as PcboardFailures shows.
  for (const char* kw : {"GAP", "RBBS", "WC", "SF", "WWIV", "TRIBBS"}) {
    Fresh();
    for (const char* f : {"DOOR.SYS", "DORINFO1.DEF", "CALLINFO.BBS", "SFDOORS.DAT", "CHAIN.TXT",
                          "TRIBBS.SYS"})
      dir_.Write(f, "");
    EXPECT_EQ(Run(kw), kNoHalt) << kw;
    EXPECT_EQ(S().securityLevel, 0) << kw;
    EXPECT_EQ(S().comPort, 0) << kw;
    // An empty rate line is rate code 0, which is 2400.
    EXPECT_EQ(S().baudRate, std::string(kw) == "WC" ? 2400 : 0) << kw;
    EXPECT_LE(S().callerName.size(), 1u) << kw;  // DORINFO1.DEF joins two empty names with a blank
  }
}

TEST_F(DropFileTest, DamagedFilesNeverCrash) {
  std::string binary;
  // As 131 is odd, each run of 256 steps passes through all 256 byte values, so the file includes
  // NUL, CR, LF and 1Ah at scattered places.
  for (int i = 0; i < 4096; ++i) binary += char((i * 131 + 7) % 256);
  const std::string longLine(10000, 'L');
  const std::string bigNumber(40, '9');
  // The last entry keeps 8 bytes, "COM1:\r\n2", so the file ends inside its second line with no
  // line end. The one before it opens with three 1Ah bytes, the DOS end-of-file mark.
  const std::vector<std::string> contents = {
      binary,
      Lines(std::vector<std::string>(40, longLine)),
      Lines(std::vector<std::string>(40, bigNumber)),
      Lines(std::vector<std::string>(40, "-" + bigNumber)),
      std::string(3, '\x1a') + Lines({"COM1:", "2400"}),
      Lines({"COM1:", "2400"}).substr(0, 8),
  };
  for (const char* kw : {"GAP", "RBBS", "WC", "SF", "WWIV", "TRIBBS", "DOOR32", "PCB"}) {
    for (size_t i = 0; i < contents.size(); ++i) {
      Fresh();
      for (const char* f : {"DOOR.SYS", "DORINFO1.DEF", "CALLINFO.BBS", "SFDOORS.DAT", "CHAIN.TXT",
                            "TRIBBS.SYS", "DOOR32.SYS", "PCBOARD.SYS", "USERS"})
        dir_.Write(f, contents[i]);
      const int code = Run(kw);
      // A reader may accept the damage or stop with code 0; any other exit code fails the test.
      EXPECT_TRUE(code == kNoHalt || code == 0) << kw << " content " << i;
      // The 10000-character lines must come out cut to at most 255 characters in the name, alias
      // and city.
      EXPECT_LE(S().callerName.size(), 255u);
      EXPECT_LE(S().callerAlias.size(), 255u);
      EXPECT_LE(S().callerCity.size(), 255u);
      EXPECT_GE(S().baudRate, 0) << kw << " content " << i;
    }
  }
}

// DOOR32.SYS, with real descriptors for its comm handle.
class Door32Test : public DropFileTest {
 protected:
  void TearDown() override {
    // The fixture owns the descriptors in fds_, so a test must not close them itself.
    for (int fd : fds_) close(fd);
    // The environment belongs to the whole process, so a value set by one test would otherwise
    // change how later ones read their handle.
    unsetenv("VELMORA_LINE");
    DropFileTest::TearDown();
  }
  int OpenPipe() {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    fds_.push_back(p[0]);
    fds_.push_back(p[1]);
    // Returns the read end. Both ends stay open until TearDown, so the handle is still valid while
    // the reader checks it.
    return p[0];
  }
  void WriteDoor32(const std::string& type, const std::string& handle, const std::string& rate,
                   const std::string& emulation = "1") {
    dir_.Write("DOOR32.SYS", Lines({type, handle, rate, "Mystic 1.12", "17", "Alice Real",
                                    "alice", "80", "42", emulation, "3"}));
  }
  std::vector<int> fds_;
};

TEST_F(Door32Test, ASocketHandleBecomesTheLine) {
  const int fd = OpenPipe();
  WriteDoor32("2", std::to_string(fd), "38400");
  EXPECT_EQ(Run("DOOR32"), kNoHalt);
  // With type 2 the handle is kept as "fd:" and its number, and the port stays 0. A pipe is enough
  // for the reader to accept it as a connection.
  EXPECT_EQ(S().lineSpec, "fd:" + std::to_string(fd));
  EXPECT_EQ(S().comPort, 0);
  EXPECT_EQ(S().baudRate, 38400);
  EXPECT_EQ(S().callerName, "Alice Real");
  EXPECT_EQ(S().callerAlias, "alice");
  EXPECT_EQ(S().securityLevel, 80);
  EXPECT_EQ(S().timeLimit, 42);
  EXPECT_TRUE(S().ansiEnabled);
  EXPECT_EQ(S().nodeNumber, 3);
}

TEST_F(Door32Test, CommTypesAndEmulation) {
  struct Case { std::string type, handle, rate, emulation; int16_t port; int32_t baud; bool ansi; };
  // Type 0 is local, so its handle 5 and rate 9600 are ignored and both fields stay 0. For type 1
  // the handle is the port number. Emulation 0 turns ANSI off; 2, 3 and 4 turn it on, as does 1 in
  // the test above.
  const std::vector<Case> cases = {
      {"0", "0", "0", "0", 0, 0, false},
      {"0", "5", "9600", "2", 0, 0, true},
      {"1", "2", "19200", "4", 2, 19200, true},
      {"1", "9", "19200", "3", 9, 19200, true},  // no such port: runs as a local session later
  };
  for (const Case& c : cases) {
    Fresh();
    WriteDoor32(c.type, c.handle, c.rate, c.emulation);
    EXPECT_EQ(Run("DOOR32"), kNoHalt) << c.type << "/" << c.handle;
    EXPECT_EQ(S().comPort, c.port) << c.type << "/" << c.handle;
    EXPECT_EQ(S().baudRate, c.baud) << c.type << "/" << c.handle;
    EXPECT_EQ(S().ansiEnabled, c.ansi) << c.type << "/" << c.handle;
    EXPECT_EQ(S().lineSpec, "");
  }
}

TEST_F(Door32Test, BadHandlesAreStartUpErrors) {
  const int closedFd = 900;
  // The case needs a number that is not open, so this makes sure of it; fcntl gives -1 for a
  // closed descriptor.
  ASSERT_EQ(fcntl(closedFd, F_GETFD), -1);
  // An open descriptor on a plain file passes the "is not open" check but is no connection.
  // O_CREAT is needed because DOOR32.SYS has not been written yet.
  const int fileFd = open((dir_ / "DOOR32.SYS").c_str(), O_RDONLY | O_CREAT, 0644);
  ASSERT_GE(fileFd, 0);
  fds_.push_back(fileFd);
  struct Case { std::string handle, type, message; };
  const std::vector<Case> cases = {
      {"-1", "2", " ERROR: No comm handle in file: %DOOR32.SYS!"},
      {std::to_string(closedFd), "2",
       " ERROR: Comm handle " + std::to_string(closedFd) + " from file: %DOOR32.SYS is not open!"},
      {std::to_string(fileFd), "2",
       " ERROR: Comm handle " + std::to_string(fileFd) + " from file: %DOOR32.SYS is not a connection!"},
      {"0", "7", " ERROR: Invalid comm type in file: %DOOR32.SYS!"},
  };
  for (const Case& c : cases) {
    Screen().ClearWindow();
    WriteDoor32(c.type, c.handle, "38400");
    EXPECT_EQ(Run("DOOR32"), 0) << c.handle;
    std::string expected = c.message;
    expected.replace(expected.find('%'), 1, ShownDir());
    EXPECT_EQ(Message(), expected) << c.handle;
    // A refused handle must not be left behind as the line.
    EXPECT_EQ(S().lineSpec, "");
  }
}

TEST_F(Door32Test, VelmoraLineReplacesTheHandle) {
  setenv("VELMORA_LINE", "stdio", 1);
  // Without the variable, handle -1 stops with "No comm handle", as tested above. With it the read
  // goes through, and lineSpec stays empty.
  WriteDoor32("2", "-1", "0");
  EXPECT_EQ(Run("DOOR32"), kNoHalt);
  EXPECT_EQ(S().lineSpec, "");
}

}  // namespace

namespace {

// Without DORINFO1.DEF, the DORINFOn.DEF of the node: VELMORA_NODE picks it,
// else the only one there is; the sysop's log says which was read.
TEST_F(DropFileTest, DorinfoForTheNodeWhenDorinfo1IsAbsent) {
  // These lines hold no node number, so a node other than 1 in the results must come from
  // VELMORA_NODE or the file name.
  const std::string dorinfo = Lines({"BBS", "SYSOP", "ONE", "COM0", "0", "0", "ANN", "LEE",
                                     "Here", "1", "20", "44"});
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* node;       // VELMORA_NODE, null for unset
    const char* message;    // null: read; else the not-found message's file
    int16_t nodeNumber;     // after a read
    const char* logged;     // the file the log names, or null
  };
  // Letters count on from A for node 11, so 36 is the 26th letter, Z. Where both names for node 10
  // exist, DORINFO0.DEF wins over DORINFO10.DEF. Names with no valid node, such as DORINFO!.DEF,
  // do not count as the only one there is.
  const Case cases[] = {
      {"Dorinfo1First", {"DORINFO1.DEF", "DORINFO2.DEF"}, "2", nullptr, 1, nullptr},
      {"NodeVariablePicks", {"DORINFO2.DEF", "DORINFO3.DEF"}, "3", nullptr, 3, "DORINFO3.DEF"},
      {"TheOnlyOne", {"dorinfo2.def"}, nullptr, nullptr, 2, "dorinfo2.def"},
      {"SeveralAndNoNode", {"DORINFO2.DEF", "DORINFO3.DEF"}, nullptr, "DORINFO1.DEF", 0, nullptr},
      {"NodeWithoutItsFile", {"DORINFO2.DEF"}, "4", "DORINFO4.DEF", 0, nullptr},
      {"NoneAtAll", {"DORINFO.DEF", "DORINFO!.DEF", "DORINFOXY.DEF"}, nullptr, "DORINFO1.DEF", 0,
       nullptr},
      // Past node 9 hosts name the file by one more character: 0 for node
      // 10, then a letter from 11 (either case); some write the number whole.
      {"Node1", {"DORINFO1.DEF", "DORINFOa.DEF"}, "1", nullptr, 1, nullptr},
      {"Node9", {"DORINFO9.DEF", "DORINFO0.DEF"}, "9", nullptr, 9, "DORINFO9.DEF"},
      {"Node10", {"DORINFO9.DEF", "DORINFO0.DEF"}, "10", nullptr, 10, "DORINFO0.DEF"},
      {"Node10Whole", {"DORINFO10.DEF", "DORINFO1X.DEF"}, "10", nullptr, 10, "DORINFO10.DEF"},
      {"Node10BothNames", {"DORINFO10.DEF", "DORINFO0.DEF"}, "10", nullptr, 10, "DORINFO0.DEF"},
      {"Node11", {"DORINFOa.DEF", "DORINFOb.DEF"}, "11", nullptr, 11, "DORINFOa.DEF"},
      {"Node36", {"DORINFOZ.DEF"}, "36", nullptr, 36, "DORINFOZ.DEF"},
      {"Node36Alone", {"dorinfoz.def"}, nullptr, nullptr, 36, "dorinfoz.def"},
      {"Node10Missing", {"DORINFO9.DEF"}, "10", "DORINFO0.DEF", 0, nullptr},
      {"Node11Missing", {"DORINFO0.DEF"}, "11", "DORINFOA.DEF", 0, nullptr},
      // A leading zero names the same node, and the file is read as it is
      // spelt.
      {"LeadingZeroAlone", {"DORINFO05.DEF"}, nullptr, nullptr, 5, "DORINFO05.DEF"},
      {"LeadingZeroForTheNode", {"DORINFO05.DEF"}, "5", nullptr, 5, "DORINFO05.DEF"},
  };
  for (const Case& c : cases) {
    // Each case has a directory of its own, because a file left from another case would change
    // which one is the only one there.
    testsupport::ScratchDir node;
    testsupport::ScopedEnv nodeVar("VELMORA_NODE", c.node ? c.node : "", c.node == nullptr);
    // The log lies in the same directory, so what is read back below comes from this case alone.
    testsupport::ScopedEnv log("VELMORA_LOG", node / "sysop.log");
    for (const char* f : c.files) node.Write(f, dorinfo);
    // Fresh() would point the session at dir_, so its steps are repeated here for this directory.
    door::ResetSession();
    // The window is opened to the full screen first, so that the clear covers all the rows
    // Message() searches.
    Screen().SetWindow(1, 1, 80, 25);
    Screen().ClearWindow();
    std::string dosDir = node.Path() + "/";
    for (char& ch : dosDir)
      if (ch == '/') ch = '\\';
    S().dropFilePath = dosDir;
    const int code = Run("RBBS");
    if (c.message == nullptr) {
      EXPECT_EQ(code, kNoHalt) << c.name << ": " << Message();
      EXPECT_EQ(S().callerName, "ANN LEE") << c.name;
      EXPECT_EQ(S().nodeNumber, c.nodeNumber) << c.name;
      // The file the hand-off's time update rewrites besides DORINFO1.DEF.
      std::string numbered = c.logged != nullptr ? c.logged : "";
      // numberedDorinfo is compared in small letters however the file is spelt: DORINFOa.DEF gives
      // "dorinfoa.def". It stays empty when DORINFO1.DEF was read. The cast keeps tolower from
      // being given a negative value.
      for (char& ch : numbered) ch = char(std::tolower(uint8_t(ch)));
      EXPECT_EQ(S().numberedDorinfo, numbered) << c.name;
    } else {
      EXPECT_EQ(code, 0) << c.name;
      // With VELMORA_NODE set, the message names the file for that node, such as DORINFOA.DEF for
      // 11; without it, DORINFO1.DEF.
      EXPECT_EQ(Message(), " ERROR: " + door::UpperCaseText(dosDir) + c.message + " not found!")
          << c.name;
    }
    const std::string logged = node.Read("sysop.log");
    if (c.logged != nullptr) {
      // The log gives the path with the file's own spelling, so this comparison keeps the case.
      EXPECT_NE(logged.find("drop file " + (node / c.logged)), std::string::npos)
          << c.name << ": " << logged;
    } else {
      // Reading DORINFO1.DEF is the usual course and is not logged, and a failed search logs no
      // drop file either.
      EXPECT_EQ(logged.find("drop file"), std::string::npos) << c.name << ": " << logged;
    }
  }
}

}  // namespace
