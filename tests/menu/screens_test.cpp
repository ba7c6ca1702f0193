// SPDX-License-Identifier: BSD-2-Clause
#include "menu/screens.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "doubles/fakes.h"
#include "menu/state.h"
#include "menu_fixture.h"
#include "platform/dosfile.h"
#include "platform/line.h"
#include "platform/textreader.h"
#include "runtime/console.h"
#include "runtime/session.h"

namespace menutest {
namespace {

using menu::State;

// Follows a screen from the choice of its file to the bytes the caller gets. ResolveScreenSuffix
// picks the file, ExpandMacros puts values in for the names between "@"s, and the colour pass then
// turns @X codes into colour changes. ShowScreen does both passes on each line, while
// ShowScreenPlain expands the short macro set and leaves colour codes as text. The larger tests
// compare these with simple definitions written out here, over random but repeatable input.
class ScreenTest : public MenuTest {};

// The search starts at the caller's own kind and only goes down: RIP, ANSI, plain, first with the
// language number and then as .RIP, .ANS and .BBS. A caller in .A01 mode is thus never given a
// .RIP file, and ".NOT" means nothing suitable was found.
TEST_F(ScreenTest, ResolveSuffixByModeAndLanguage) {
  struct Case {
    std::vector<const char*> files;
    const char* modeSuffix;
    const char* found;
  };
  const Case cases[] = {
      {{"MAIN10.R01", "MAIN10.A01", "MAIN10.B01", "MAIN10.RIP"}, ".R01", ".R01"},
      {{"MAIN10.A01", "MAIN10.BBS"}, ".R01", ".A01"},
      {{"MAIN10.RIP"}, ".A01", ".NOT"},
      {{"MAIN10.RIP", "MAIN10.ANS"}, ".B01", ".NOT"},
      // A language screen of a lower kind wins over a neutral one of the caller's own.
      {{"MAIN10.B01", "MAIN10.ANS"}, ".A01", ".B01"},
      {{"MAIN10.RIP", "MAIN10.ANS", "MAIN10.BBS"}, ".R01", ".RIP"},
      {{"MAIN10.ANS", "MAIN10.BBS"}, ".R01", ".ANS"},
      {{"MAIN10.BBS"}, ".A01", ".BBS"},
      {{"main10.bbs"}, ".B01", ".BBS"},
      {{"MAIN10.B02"}, ".B01", ".NOT"},
      {{}, ".B01", ".NOT"},
  };
  for (const Case& c : cases) {
    testsupport::ScratchDir dir;
    testsupport::ScopedChdir cwd(dir.Path());
    std::string trace = c.modeSuffix;
    for (const char* f : c.files) {
      dir.Write(f, "x\r\n");
      trace += std::string(" ") + f;
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(menu::ResolveScreenSuffix("Main10", c.modeSuffix), c.found);
  }
}

class MacroTest : public MenuTest {
 protected:
  // Sets a value for each macro that reads the session, the state or the clock, so that the
  // expected texts can be written out. The negative level and the zero baud rate show that such
  // numbers are printed as they are.
  void SetUp() override {
    MenuTest::SetUp();
    door::DoorSession& s = S();
    s.callerName = "Ann Lee";
    s.callerFirstName = "Ann";
    s.sysopName = "Sys Op";
    s.bbsName = "Demo BBS";
    s.securityLevel = -5;
    s.callerPhone = "555-1234";
    s.callerCity = "Oslo";
    s.baudRate = 0;
    s.nodeNumber = 3;
    s.callerAlias = "Annie";
    State().minutesOn = 12;
    State().minutesLeft = 34;
    State().currentMenu = "Main";
    Fake().clock.SetDate(1994, 3, 5);
    Fake().clock.Set(9, 7, 0);
  }
  // Keys go into slots 1 and up. Slots beyond the new count keep their old keys, so a command list
  // has to stop at commandCount.
  void SetKeys(const std::vector<std::string>& keys) {
    State().commandCount = int(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) State().commands[i + 1].commandKey = keys[i];
  }
};

// Each macro is replaced once per line, so a second @USER@ stays as text. Names must be in
// capitals, and unknown names and lone "@"s pass through unchanged.
TEST_F(MacroTest, EveryMacroHasItsValue) {
  UseTitles({"MAIN,Main"});
  SetKeys({"A", "B", "N"});
  struct Case {
    const char* line;
    const char* expanded;
  };
  const Case cases[] = {
      {"@FIRST@|@USER@|@ALIAS@", "Ann|Ann Lee|Annie"},
      {"@SYSOPNAME@ of @BOARDNAME@", "Sys Op of Demo BBS"},
      {"@SECURITY@ @PHONE@ @CITY@ @BAUDRATE@", "-5 555-1234 Oslo 0"},
      {"on @TIMEON@, left @TIMELEFT@, node @NODE@", "on 12, left 34, node 3"},
      {"@SYSTEMDATE@ @SYSTEMTIME@", "03/05/94 09:07"},
      {"@MENU@: @LISTCOMMANDS@", "Main Menu: [A,B,N]:"},
      {"@USER@ and @USER@", "Ann Lee and @USER@"},
      {"@user@ @FOO@ @ @@", "@user@ @FOO@ @ @@"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(menu::ExpandMacros(c.line), c.expanded) << c.line;
  // The short set leaves the menu title and the command list unexpanded.
  EXPECT_EQ(menu::ExpandMacrosShort("@MENU@ @LISTCOMMANDS@ @USER@ @TIMELEFT@"),
            "@MENU@ @LISTCOMMANDS@ Ann Lee 34");
}

// Macros are handled in a fixed order, not from left to right. @USER@ becomes "@NODE@", and as
// @NODE@ has its turn later, that becomes "3". @ALIAS@ comes last, so the "@USER@" it brings in
// stays.
TEST_F(MacroTest, ValuesMeetTheLaterMacrosOnly) {
  S().callerName = "@NODE@";
  S().callerAlias = "@USER@";
  EXPECT_EQ(menu::ExpandMacros("@USER@ / @ALIAS@"), "3 / @USER@");
}

// Random lines against the plain definition (each macro of the set in
// table order: its first occurrence in the text as it now stands), both
// sets, with lines near the 255 cut and two sets of values: ones that hold
// "@"s, whole macro names and halves of names (the menu title and the
// command list too), so that a value may meet a later macro or an earlier
// one; and ones without "@" (empty, capital letters, long) that may still
// join the text around them into a new name. The same lines as a screen,
// both forms, where one expander serves every line, give what each line
// expanded on its own gives.
TEST_F(MacroTest, RandomLinesExpandAsTheTableSays) {
  struct Values {
    std::string first, user, sysop, board, phone, city, alias, menu;
    std::vector<std::string> keys;
  };
  const Values sets[] = {
      {"@", "DE@", "@NODE@", "@CI", "TY@@", std::string(120, 'c') + "@ALIAS@", "@@USER@",
       "@ALIAS@@TIME", {"@", "L", "@"}},
      {"", "SYSOP", "NAME", "NO", "", std::string(150, 'C'), "Ann Lee", "TIMEON", {"A", "B"}},
  };
  for (const Values& v : sets) {
    MakeRemote(38400);  // fast enough that the clock's minute stays
    door::DoorSession& s = S();
    s.ansiEnabled = false;
    s.callerFirstName = v.first;
    s.callerName = v.user;
    s.sysopName = v.sysop;
    s.bbsName = v.board;
    s.callerPhone = v.phone;
    s.callerCity = v.city;
    s.callerAlias = v.alias;
    s.nodeNumber = 7;
    s.baudRate = 38400;
    State().minutesLeft = -3;
    State().currentMenu = v.menu;
    SetKeys(v.keys);
    // Built by hand in the form @LISTCOMMANDS@ gives: the first set makes "[@,L,@]:", the second
    // "[A,B]:".
    std::string list = "[";
    for (size_t i = 0; i < v.keys.size(); ++i)
      list += v.keys[i] + (i + 1 < v.keys.size() ? "," : "]:");
    // The order of the rows is part of the definition, since a value can only meet the macros
    // below its own. "-5" and "12" are the level and minutes set in SetUp, and the menu's name
    // stands as its own title because the title table is empty here.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"@FIRST@", s.callerFirstName}, {"@USER@", s.callerName},
        {"@SYSOPNAME@", s.sysopName},    {"@BOARDNAME@", s.bbsName},
        {"@SECURITY@", "-5"},            {"@PHONE@", s.callerPhone},
        {"@CITY@", s.callerCity},        {"@BAUDRATE@", "38400"},
        {"@TIMEON@", "12"},              {"@TIMELEFT@", "-3"},
        {"@NODE@", "7"},                 {"@SYSTEMDATE@", "03/05/94"},
        {"@SYSTEMTIME@", "09:07"},       {"@MENU@", v.menu + " Menu"},
        {"@LISTCOMMANDS@", list},        {"@ALIAS@", s.callerAlias},
    };
    // The text is cut to 255 before the first macro and again after each replacement, so a name
    // pushed past the limit is gone before its turn. In the second set "@SYS@FIRST@OPNAME@" first
    // loses @FIRST@, which leaves "@SYSOPNAME@", and that then becomes "NAME".
    auto definition = [&table](std::string text, bool shortSet) {
      if (text.size() > 255) text.resize(255);
      for (const auto& [name, value] : table) {
        if (shortSet && (name == "@MENU@" || name == "@LISTCOMMANDS@")) continue;
        const size_t at = text.find(name);
        if (at == std::string::npos) continue;
        text.replace(at, name.size(), value);
        if (text.size() > 255) text.resize(255);
      }
      return text;
    };
    // Halves of names are in the mix so that neighbours can join into a macro, as "@NO" and "DE@"
    // do.
    std::vector<std::string> pieces = {"@",   "@@",      "@NO",  "DE@",  "@CI", "TY@",
                                       "@SYS", "SYS",    "OPNAME@", "NAME", "@TIME", "TIME",
                                       "LEFT@", "ON@",   "@SYSTEM", "DATE@", "text ", " ",
                                       "@X0E", std::string(60, '-')};
    for (const auto& entry : table) pieces.push_back(entry.first);
    // Joins the random lines seldom make: an empty first name joins
    // "SYS" and "OPNAME" beside names of their own; names that share an
    // "@". On the screen they come twice, as the second time finds the
    // values the screen took at the first.
    std::vector<std::string> screen;
    // Where two names share an "@", the one earlier in the table takes it: in "@NODE@USER@" the
    // second set's @USER@ goes first and leaves "@NODESYSOP", with no @NODE@ left to find.
    for (const char* text :
         {"@NODE@SYS@FIRST@OPNAME@", "@SYS@FIRST@OPNAME@ @NODE@", "@USER@@NODE@", "@NODE@USER@",
          "@NODE@BAUDRATE@", "@MENU@NODE@", "@TIME@MENU@LEFT@", "@TIMELEFT@NODE@CITY@"}) {
      for (bool shortSet : {false, true})
        EXPECT_EQ(shortSet ? menu::ExpandMacrosShort(text) : menu::ExpandMacros(text),
                  definition(text, shortSet))
            << text;
      screen.insert(screen.end(), 2, text);
    }
    std::mt19937 random(1994);
    for (int line = 0; line < 5000; ++line) {
      std::string text;
      for (int p = int(random() % 14); p > 0; --p) text += pieces[random() % pieces.size()];
      // One line in four gets 180 to 259 characters in front, which puts its macros near or across
      // the cut at 255.
      if (random() % 4 == 0) text = std::string(180 + random() % 80, '=') + text;
      const bool shortSet = random() % 3 == 0;
      ASSERT_EQ(shortSet ? menu::ExpandMacrosShort(text) : menu::ExpandMacros(text),
                definition(text, shortSet))
          << text << (shortSet ? " (short set)" : "");
      // The first 300 random lines also go into the screen file, behind the fixed ones.
      if (line < 300) screen.push_back(text);
    }
    WriteLines("Random.BBS", screen);
    // Throws away what was sent so far, so that the next call returns the screen's bytes alone.
    SentRaw();
    menu::ShowScreenPlain("Random.BBS");
    const std::string plain = SentRaw();
    menu::ShowScreen("Random.BBS");
    const std::string full = SentRaw();
    // The expected bytes come from sending each defined line through the same door output. The
    // plain form uses the short set and ends every line.
    for (const std::string& text : screen) door::DoorWriteLine(definition(text, true));
    EXPECT_EQ(plain, SentRaw());
    // The full form uses the whole set and the colour pass, and its last line goes out without a
    // line end.
    for (size_t i = 0; i < screen.size(); ++i) {
      const std::string rest = menu::ColorCodePass(definition(screen[i], false));
      if (i + 1 < screen.size())
        door::DoorWriteLine(rest);
      else
        door::DoorWrite(rest);
    }
    EXPECT_EQ(full, SentRaw());
  }
}

TEST_F(MacroTest, LineIsCutAt255) {
  S().callerName = std::string(200, 'n');
  std::string line = std::string(100, '-') + "@USER@ @NODE@";
  std::string expanded = menu::ExpandMacros(line);
  EXPECT_EQ(expanded, std::string(100, '-') + std::string(155, 'n'));
  // What the cut took away is not expanded.
  EXPECT_EQ(menu::ExpandMacros(std::string(255, '@')), std::string(255, '@'));
}

// With no title for "Games" in the table, the menu's own name is used. A command without a key
// still takes its place in the list, as in "[A,,N]:".
TEST_F(MacroTest, MenuTitleAndCommandList) {
  State().currentMenu = "Games";
  EXPECT_EQ(menu::ExpandMacros("@MENU@"), "Games Menu");
  SetKeys({});
  EXPECT_EQ(menu::ExpandMacros("@LISTCOMMANDS@"), "[]:");
  SetKeys({"A", "", "N"});
  EXPECT_EQ(menu::ExpandMacros("@LISTCOMMANDS@"), "[A,,N]:");
  SetKeys(std::vector<std::string>(40, "K"));
  std::string list = "[";
  // The whole list would be 82 characters: 40 keys, 39 commas, "[" and "]:". The cut at 80 takes
  // off just the "]:".
  for (int i = 0; i < 39; ++i) list += "K,";
  EXPECT_EQ(menu::ExpandMacros("@LISTCOMMANDS@"), list + "K");  // 80 characters, no "]:"
}

TEST(HexDigitTest, Values) {
  const std::string digits = "0123456789ABCDEF";
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(menu::HexDigitValue(digits[i]), int(i));
  // Small letters are no digits here, and a character that is no digit counts as 0 and is not
  // refused.
  for (char c : std::string("abcfGZ @\xFF")) EXPECT_EQ(menu::HexDigitValue(c), 0) << c;
}

class ColorCodeTest : public MenuTest {};

// The first digit after @X is the background and the second the text colour, so 1F is bright white
// on blue. The two characters are taken whatever they are: "@X@X0E" uses up "@X" as digits, both
// 0, sets black on black and leaves "0E" as text.
TEST_F(ColorCodeTest, CodesBecomeColourSequences) {
  RemoteCaller(true);
  struct Case {
    const char* line;
    const char* sent;
  };
  const Case cases[] = {
      {"@X0Ehello", "\\e[0;1;33;40mhello"},
      {"ab@X1Fcd", "ab\\e[0;1;37;44mcd"},
      {"@X0C@X07x", "\\e[0;1;31;40m\\e[0;37;40mx"},
      {"@XzzA", "\\e[0;30;40mA"},
      {"@x0E stays", "@x0E stays"},
      {"no code", "no code"},
      // A code cut short by the end of the line sets no colour.
      {"@X", ""},
      {"ab@X", "ab"},
      {"ab@X1", "ab"},
      {"@X@X0E", "\\e[0;30;40m0E"},
  };
  for (const Case& c : cases) {
    menu::ShowTextInline(c.line);
    EXPECT_EQ(Sent(), c.sent) << c.line;
  }
}

// A caller without ANSI loses the codes but keeps the text around them. ShowText adds a line end
// and ShowTextInline does not.
TEST_F(ColorCodeTest, PlainCallerGetsTheTextWithoutCodes) {
  RemoteCaller(false);
  menu::ShowTextInline("@X0Eyellow @X1Fwhite");
  EXPECT_EQ(Sent(), "yellow white");
  menu::ShowText("@X0Cline");
  EXPECT_EQ(Sent(), "line\\x0D\\x0A");
}

TEST_F(ColorCodeTest, MacroValueThenColour) {
  RemoteCaller(true);
  S().callerName = "Ann";
  menu::ShowTextInline("@X0C@USER@");
  EXPECT_EQ(Sent(), "\\e[0;1;31;40mAnn");
  // The local screen takes the colour too; only the text colour half of the cell is compared.
  EXPECT_EQ(AttrAt(1, 1) & 0x0F, 0x0C);
}

TEST_F(ColorCodeTest, CodesAtEveryPosition) {
  RemoteCaller(true);
  std::string codes;
  while (codes.size() < 255) codes += "@X";
  // 255 characters make 63 codes of four, each with the next "@X" as its digits, and leave "@X@".
  // That is a code cut short, so no "@" may reach the caller.
  codes.resize(255);
  menu::ShowTextInline(codes);
  std::string sent = SentRaw();
  EXPECT_EQ(sent.find('@'), std::string::npos);
  // Without an X behind it an "@" is plain text, even 255 times over.
  menu::ShowTextInline(std::string(255, '@'));
  EXPECT_EQ(SentRaw(), std::string(255, '@'));
}

class ShowScreenTest : public MenuTest {};

// The line end goes out between lines only, whether or not the file closes its last line, and
// nothing after a Ctrl-Z is shown.
TEST_F(ShowScreenTest, LastLineHasNoLineEnd) {
  RemoteCaller(false);
  for (const char* bytes : {"one\r\ntwo\r\n", "one\r\ntwo", "one\ntwo\n",
                            "one\r\ntwo\r\n\x1A"
                            "after\r\n"}) {
    // The Ctrl-Z literal above is split because the "a" and "f" of "after" are hex digits and
    // would join the escape.
    WriteFile("S.BBS", bytes);
    menu::ShowScreen("S.BBS");
    EXPECT_EQ(Sent(), "one\\x0D\\x0Atwo") << host::FakeLine::Escaped(bytes);
  }
  // An empty or missing screen sends nothing and does not stop the program, unlike a missing menu
  // file.
  WriteFile("Empty.BBS", "");
  menu::ShowScreen("Empty.BBS");
  menu::ShowScreen("Missing.BBS");
  EXPECT_EQ(Sent(), "");
}

// The same file through both forms: the plain one sends "@X0E" and "@MENU@" as text and sets the
// normal colour on both sides of its line end.
TEST_F(ShowScreenTest, PlainFormKeepsCodesAndEndsEveryLine) {
  RemoteCaller(true);
  S().callerName = "Ann";
  UseTitles({"MAIN,Main"});
  State().currentMenu = "Main";
  WriteLines("S.BBS", {"@X0E@USER@ @MENU@"});
  menu::ShowScreenPlain("S.BBS");
  EXPECT_EQ(Sent(), "@X0EAnn @MENU@\\e[0;37;40m\\x0D\\x0A\\e[0;37;40m");
  menu::ShowScreen("S.BBS");
  EXPECT_EQ(Sent(), "\\e[0;1;33;40mAnn Main Menu");
}

TEST_F(ShowScreenTest, DamagedScreensAreShownWithoutHarm) {
  RemoteCaller(true);
  std::mt19937 random(11);
  std::string binary;
  for (int i = 0; i < 100000; ++i) binary += char(random() & 0xFF);
  WriteFile("Binary.ANS", binary);
  menu::ShowScreen("Binary.ANS");
  menu::ShowScreenPlain("Binary.ANS");
  // Both lines are far over the limit, and the @X0E lies beyond it. Runs of 255 must appear and
  // runs of 256 must not, so the rest of a long line is dropped and not carried on.
  WriteLines("Long.ANS", {std::string(10000, '@'), std::string(10000, 'x') + "@X0E"});
  menu::ShowScreen("Long.ANS");
  std::string sent = SentRaw();
  EXPECT_NE(sent.find(std::string(255, '@')), std::string::npos);
  EXPECT_EQ(sent.find(std::string(256, '@')), std::string::npos);
  EXPECT_NE(sent.find(std::string(255, 'x')), std::string::npos);
  EXPECT_EQ(sent.find(std::string(256, 'x')), std::string::npos);
}

// Both screen forms against their line-at-a-time definition (read a line,
// expand, colour codes through DoorWrite and DoorSetColor, DoorWriteLine):
// the same caller's bytes and the same local screen, over files that mix
// lines the writer follows arithmetically with macros, @X codes, cursor
// moves, Ctrl-Z and over-long lines.
TEST_F(ShowScreenTest, ScreensLeaveWhatTheirLineAtATimeDefinitionLeaves) {
  // The expected behaviour in its simplest form, one door call for each line. A file that can't be
  // opened shows nothing.
  auto lineAtATime = [](const std::string& name, bool plain) {
    dos::TextReader reader;
    if (!reader.Open(name)) return;
    std::string line;
    while (reader.ReadLine(line)) {
      if (plain) {
        door::DoorWriteLine(menu::ExpandMacrosShort(line));
        continue;
      }
      const std::string rest = menu::ColorCodePass(menu::ExpandMacros(line));
      // Eof is asked after the line has been read, so it is true for the last line, which gets no
      // line end.
      if (reader.Eof())
        door::DoorWrite(rest);
      else
        door::DoorWriteLine(rest);
    }
  };
  std::mt19937 random(1222);
  std::string mixed;
  const std::vector<std::string> pieces = {"plain text ", "\x1b[1;31m",  "@X1E",
                                           "@USER@",      "@NODE@ ",     "\x1b[10;5H",
                                           "@X0",         "\x1b[2J",     std::string(90, '#'),
                                           "\t",          "@TIMELEFT@",  "\x1b[0m",
                                           "@X",          "\xdb\xdb\xb1"};
  for (int line = 0; line < 400; ++line) {
    // Up to five pieces make a line. "@X" and "@X0" come without all their digits, so they take
    // them from whatever piece follows or are cut short by the line end.
    for (int p = int(random() % 6); p > 0; --p) mixed += pieces[random() % pieces.size()];
    mixed += random() % 5 == 0 ? "\n" : "\r\n";
  }
  // Larger than the reader's window: its edges fall inside lines too.
  std::string large;
  while (large.size() < 200000) large += mixed;
  // The third file must stop at its Ctrl-Z and show nothing of the second half. The fourth has
  // lines of 300 and about 70000 characters and a last line without a line end.
  const std::string files[] = {
      mixed,
      large,
      mixed + "\x1a" + mixed,
      std::string(300, 'L') + "\r\n" + mixed.substr(0, 3000) + std::string(70000, 'M') + "\r\nend",
  };
  S().callerName = "Ann Caller";
  S().nodeNumber = 3;
  for (bool ansi : {true, false}) {
    for (bool plain : {true, false}) {
      for (const std::string& bytes : files) {
        WriteFile("Mixed.ANS", bytes);
        struct Picture {
          std::string sent;
          std::array<uint8_t, host::kScreenBytes> cells;
          int x, y, attribute;
        } pictures[2];
        // Run 0 draws with the definition and run 1 with the real function, so pictures[0] is the
        // expected one.
        for (int run = 0; run < 2; ++run) {
          RemoteCaller(ansi);
          // Both runs need the same start. Without a new screen, the same window and an emptied
          // send buffer, the second would begin with the cursor, colours and bytes the first left
          // behind.
          Screen() = host::LocalScreen();
          Screen().SetWindow(1, 1, 80, 23);
          SentRaw();
          if (run == 0)
            lineAtATime("Mixed.ANS", plain);
          else if (plain)
            menu::ShowScreenPlain("Mixed.ANS");
          else
            menu::ShowScreen("Mixed.ANS");
          // The cells are copied here, before the next run replaces the screen.
          pictures[run] = {SentRaw(), Screen().memory, Screen().cursorX, Screen().cursorY,
                           Screen().attribute};
        }
        const std::string what = std::string(ansi ? "ansi " : "plain caller ") +
                                 (plain ? "ShowScreenPlain " : "ShowScreen ") +
                                 std::to_string(bytes.size());
        // Cursor and attribute are compared as well as bytes and cells, since a wrong one would
        // only show in what is written next.
        EXPECT_EQ(pictures[1].sent, pictures[0].sent) << what;
        EXPECT_EQ(pictures[1].cells, pictures[0].cells) << what;
        EXPECT_EQ(pictures[1].x, pictures[0].x) << what;
        EXPECT_EQ(pictures[1].y, pictures[0].y) << what;
        EXPECT_EQ(pictures[1].attribute, pictures[0].attribute) << what;
      }
    }
  }
}

// The reset is sent when the caller is in .R01 mode and the screen found is neither .R01 nor .RIP;
// ".NOT", no screen at all, counts as well. The marker in postrip.rip shows whether the file was
// sent.
TEST_F(ShowScreenTest, RipResetOnlyForRipCallersWithoutRipScreen) {
  RemoteCaller(true);
  WriteFile("postrip.rip", "<postrip>\r\n");
  struct Case {
    const char* mode;
    const char* found;
    bool reset;
  };
  const Case cases[] = {
      {".R01", ".A01", true},  {".R01", ".NOT", true},  {".R01", ".BBS", true},
      {".R01", ".RIP", false}, {".R01", ".R01", false}, {".A01", ".BBS", false},
  };
  for (const Case& c : cases) {
    State().modeSuffix = c.mode;
    menu::ApplyRipReset(c.found);
    EXPECT_EQ(Markers(), c.reset ? std::vector<std::string>{"postrip"} : std::vector<std::string>{})
        << c.mode << " " << c.found;
  }
}

}  // namespace
}  // namespace menutest
