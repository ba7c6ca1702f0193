// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "menu/language.h"
#include "loop/mainloop.h"
#include "menu/state.h"
#include "menu_fixture.h"
#include "runtime/session.h"

namespace menutest {
namespace {

using menu::State;
using Markers_t = std::vector<std::string>;

// A caller at security level 0 in the menu Main, plain text, help level 3,
// with a language file whose every text is a marker and a marker prompt.
class MainLoopTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    RemoteCaller(false);
    menu::MenuState& state = State();
    state.currentMenu = "Main";
    state.languageCode = "01";
    SetMode(1, ".B01");
    state.helpLevel = 3;
    WriteLines("Velang.def", {"<page?>", "Y", "", "<paging>", "", "<bye?>", "Y", "", "<door>",
                              "<password?>", "<denied>", "<press>", "<ansi>", "<plain>", "<rip>",
                              "<menus>", "<expert>", "<super>", "<yes>", "<no>", "<bye1>",
                              "<bye2>", "<bye3>"});
    menu::LoadLanguage("01");
    WriteLines("prompt.def", {"<prompt>"});
  }

  void SetMode(int16_t mode, const char* suffix) {
    State().graphicsMode = mode;
    State().modeSuffix = suffix;
  }

  // Types the keys and runs the loop; the exit code of the end, or kNoHalt
  // when the loop ended through EXIT.
  int Run(const std::string& keys) {
    State().quitRequested = false;
    Type(keys);
    return RunUntilHalt([] { menu::MenuMainLoop(); }, false);
  }
};

TEST_F(MainLoopTest, ToggleCycles) {
  struct Case {
    const char* name;
    bool ripDetected, ripAllowed, ansiDetected, ansiAllowed;
    int16_t mode;
    const char* suffix;
    const char* keys;
    Markers_t shown;
    bool ansiAtEnd;
  };
  const Case cases[] = {
      {"both allowed: RIP does not come back", true, true, true, true, 3, ".R01", "TTTTX",
       {"rip screen", "prompt", "ansi", "ansi screen", "prompt", "plain", "plain screen", "prompt",
        "ansi", "ansi screen", "prompt", "plain", "plain screen", "prompt"},
       false},
      {"ANSI not allowed: the first toggle changes nothing", true, true, true, false, 3, ".R01",
       "TTTX",
       {"rip screen", "prompt", "rip screen", "prompt", "plain", "plain screen", "prompt", "rip",
        "rip screen", "prompt"},
       true},
      {"plain only", false, false, true, false, 1, ".B01", "TX",
       {"plain screen", "prompt", "plain", "plain screen", "prompt"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLines("Main.mnu", {"0,TOGGLE,T,", "0,EXIT,X,"});
    WriteLines("Main0.BBS", {"<plain screen>"});
    WriteLines("Main0.ANS", {"<ansi screen>"});
    WriteLines("Main0.RIP", {"<rip screen>"});
    WriteLines("postrip.rip", {"<postrip>"});
    menu::MenuState& state = State();
    state.ripDetected = c.ripDetected;
    state.ripAllowed = c.ripAllowed;
    state.ansiDetected = c.ansiDetected;
    state.ansiAllowed = c.ansiAllowed;
    SetMode(c.mode, c.suffix);
    S().ansiEnabled = c.mode > 1;
    ASSERT_EQ(Run(c.keys), testsupport::kNoHalt);
    EXPECT_EQ(Markers(), c.shown);
    EXPECT_EQ(S().ansiEnabled, c.ansiAtEnd);
  }
}

TEST_F(MainLoopTest, ExpertCycle) {
  WriteLines("Main.mnu", {"0,EXPERT,E,", "0,EXIT,X,"});
  WriteLines("Main0.BBS", {"<screen>"});
  ASSERT_EQ(Run("EEEX"), testsupport::kNoHalt);
  std::string sent = SentRaw();
  EXPECT_EQ(MarkersIn(sent), (Markers_t{"screen", "prompt", "expert", "prompt", "super", "menus",
                                         "screen", "prompt"}));
  // Level 1 prompts with the menu's name only, after "super" and before "menus".
  size_t bracket = sent.find("[Main]");
  ASSERT_NE(bracket, std::string::npos);
  EXPECT_LT(sent.find("<super>"), bracket);
  EXPECT_GT(sent.find("<menus>"), bracket);
  EXPECT_EQ(sent.find("[Main]", bracket + 1), std::string::npos);
  EXPECT_EQ(State().helpLevel, 3);
}

TEST_F(MainLoopTest, KeyChoosesTheLastVisibleCommand) {
  S().securityLevel = 0;
  WriteLines("Main.mnu", {"0,DISPLAYA,D,First", "0,DISPLAYA,D,Second", "99,DISPLAYA,H,Hidden",
                          "0,DISPLAYA,l,Lower", "0,BOGUS,B,First", "0,EXIT,X,"});
  WriteLines("Main0.BBS", {"<menu>"});
  for (const char* name : {"First", "Second", "Hidden", "Lower"}) {
    WriteLines(std::string(name) + ".BBS", {"<" + std::string(name) + ">"});
  }
  // d: lower-case press of D, the later of two lines; space answers the pause;
  // h hidden; l bound to a lower-case key; b an unknown keyword; q nothing.
  ASSERT_EQ(Run("d hlbqx"), testsupport::kNoHalt);
  Markers_t expected = {"menu", "prompt", "Second", "press"};
  for (int i = 0; i < 5; ++i) expected.insert(expected.end(), {"menu", "prompt"});
  EXPECT_EQ(Markers(), expected);
}

TEST_F(MainLoopTest, MenuScreenBySecurityModeAndLanguage) {
  struct Case {
    std::vector<const char*> files;
    int16_t mode;
    const char* suffix;
    Markers_t shown;
  };
  const Case cases[] = {
      {{"Main10.B01", "Main10.BBS", "MainALL.B01"}, 1, ".B01", {"Main10.B01", "prompt"}},
      {{"Main10.BBS", "MainALL.B01"}, 1, ".B01", {"Main10.BBS", "prompt"}},
      {{"MainALL.BBS", "Main20.BBS"}, 1, ".B01", {"MainALL.BBS", "prompt"}},
      {{"Main10.A01", "Main10.BBS"}, 3, ".R01", {"postrip", "Main10.A01", "prompt"}},
      {{"MainALL.RIP"}, 3, ".R01", {"MainALL.RIP", "prompt"}},
      {{}, 3, ".R01", {"postrip", "prompt"}},
      {{"Main10.RIP"}, 2, ".A01", {"prompt"}},
  };
  for (const Case& c : cases) {
    testsupport::ScratchDir dir;
    testsupport::ScopedChdir cwd(dir.Path());
    std::string trace = c.suffix;
    for (const char* f : c.files) {
      dir.Write(f, DosText({"<" + std::string(f) + ">"}));
      trace += std::string(" ") + f;
    }
    SCOPED_TRACE(trace);
    dir.Write("Main.mnu", DosText({"0,EXIT,X,"}));
    dir.Write("postrip.rip", DosText({"<postrip>"}));
    dir.Write("prompt.def", DosText({"<prompt>"}));
    dir.Write("Velmora.cfg", DosText({"TRIBBS", ".", "B", "S", "0", "YES", "YES"}));
    S().securityLevel = 10;
    SetMode(c.mode, c.suffix);
    ASSERT_EQ(Run("X"), testsupport::kNoHalt);
    EXPECT_EQ(Markers(), c.shown);
  }
}

TEST_F(MainLoopTest, DisplayForms) {
  RemoteCaller(true);
  SetMode(2, ".A01");
  WriteLines("News.A01", {"@X0E<ansi news>"});
  WriteLines("News.B01", {"@X0E<plain news>"});
  struct Case { const char* keyword; std::string shows; };
  const Case cases[] = {
      {"DISPLAY", "@X0E<ansi news>"},
      {"DISPLAYA", "@X0E<ansi news>"},
      // Colour-code screens are searched from the plain kinds up.
      {"DISPLAYX", "\x1b[0;1;33;40m<plain news>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    WriteLines("Main.mnu", {std::string("0,") + c.keyword + ",N,News", "0,EXIT,X,"});
    ASSERT_EQ(Run("N X"), testsupport::kNoHalt);
    std::string sent = SentRaw();
    EXPECT_NE(sent.find(c.shows), std::string::npos);
    EXPECT_EQ(MarkersIn(sent).size(), 4u);  // prompt, screen, press, prompt
  }
}

TEST_F(MainLoopTest, DisplayPagesAllButRipScreens) {
  std::vector<std::string> lines(30, "line");
  WriteLines("Long.BBS", lines);
  WriteLines("Long.RIP", lines);
  WriteLines("Main.mnu", {"0,DISPLAY,L,Long", "0,EXIT,X,"});
  struct Case { int16_t mode; const char* suffix; bool paged; };
  for (const Case& c : {Case{1, ".B01", true}, Case{3, ".R01", false}}) {
    SCOPED_TRACE(c.suffix);
    SetMode(c.mode, c.suffix);
    ASSERT_EQ(Run(c.paged ? "L\r X" : "L X"), testsupport::kNoHalt);
    EXPECT_EQ(SentRaw().find("<S>top") != std::string::npos, c.paged);
  }
}

TEST_F(MainLoopTest, ByeQuestion) {
  WriteLines("Main.mnu", {"0,BYE,G,Goodbye", "0,EXIT,X,"});
  WriteLines("Goodbye.BBS", {"<goodbye screen>"});
  const Markers_t confirmed = {"prompt", "bye?", "yes", "bye1", "bye2", "bye3", "goodbye screen"};
  struct Case { const char* keys; int exitCode; Markers_t shown; };
  const Case cases[] = {
      {"GnX", testsupport::kNoHalt, {"prompt", "bye?", "no", "prompt"}},
      {"GY", 0, confirmed},
      {"Gy", 0, confirmed},
      {"G\r", 0, confirmed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(Run(c.keys), c.exitCode);
    EXPECT_EQ(Markers(), c.shown);
  }
}

TEST_F(MainLoopTest, MenuChange) {
  WriteLines("Main.mnu", {"0,MENU,G,Games", "0,MENU,L,LongerThanEight"});
  WriteLines("Games.mnu", {"0,MENU,M,Main", "0,EXIT,X,"});
  WriteLines("Games0.BBS", {"<games>"});
  EXPECT_EQ(Run("GX"), testsupport::kNoHalt);
  EXPECT_EQ(Markers(), (Markers_t{"prompt", "games", "prompt"}));
  EXPECT_EQ(State().currentMenu, "Games");
  EXPECT_EQ(State().previousMenu, "Main");

  // A menu that names a missing file cuts the caller off with the DOS code.
  State().quitRequested = false;
  EXPECT_EQ(Run("ML"), 2);
  EXPECT_EQ(State().currentMenu, "LongerTh");
  EXPECT_EQ(State().previousMenu, "Main");
}

TEST_F(MainLoopTest, MissingMainMenuIsTheFatalStop) {
  EXPECT_EQ(Run("X"), 2);
  EXPECT_FALSE(LastReport().empty());
  EXPECT_EQ(SentRaw(), "");
}

TEST_F(MainLoopTest, MinutesOnGrowsByOneWhateverTheTimeSpent) {
  S().timeLimit = 60;
  State().minutesOn = 5;
  WriteLines("Main.mnu", {"0,DISPLAYA,D,News", "0,EXIT,X,"});
  // The key and the pause key come 100 s apart: three minutes in one pass.
  Type("D", 100000);
  Type(" ", 200000);
  Type("X", 210000);
  ASSERT_EQ(RunUntilHalt([] { menu::MenuMainLoop(); }, false), testsupport::kNoHalt);
  EXPECT_EQ(State().minutesOn, 6);
  EXPECT_EQ(State().minutesLeft, 57);
}

TEST_F(MainLoopTest, ProtectedScreenWithoutPasswordFileIsNotShown) {
  WriteLines("Main.mnu", {"0,PDISPLAY,S,Secret", "0,EXIT,X,"});
  WriteLines("Secret.BBS", {"<secret>"});
  ASSERT_EQ(Run("S X"), testsupport::kNoHalt);
  Markers_t shown = Markers();
  EXPECT_EQ(std::find(shown.begin(), shown.end(), "secret"), shown.end());
}

TEST_F(MainLoopTest, PageIsLoggedOnce) {
  UseTitles({"MAIN,Main"});
  WriteFile("nwork/callers.log", "");
  WriteLines("Main.mnu", {"0,PAGE,P,NoSysop", "0,EXIT,X,"});
  ASSERT_EQ(Run("P X"), testsupport::kNoHalt);
  const std::string line = "    Selected Page Sysop from the Velmora Main Menu.\r\n";
  std::string log = dir_.Read("nwork/callers.log");
  size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

TEST_F(MainLoopTest, HandOffsEndTheRun) {
  UseTitles({"MAIN,Main"});
  WriteFile("nwork/callers.log", "");
  WriteLines("GAMES.BAT", {"@ECHO OFF", "games.exe"});
  WriteLines("Password.dor", {"GAMES,pw"});
  struct Case { const char* line; const char* keys; int exitCode; const char* batch; const char* logged; };
  const Case cases[] = {
      {"0,COMM,D,GAMES.BAT", "D", 1, "@ECHO OFF\r\ngames.exe\r\n", "Executed door: GAMES.BAT"},
      {"0,PCOMM,D,games", "Dpw\r", 1, "@ECHO OFF\r\nCall GAMES\r\n", "Executed door: GAMES"},
      {"0,TRIBFILE,T,", "T", 0, "", "Selected Tribbs File Menu from the Velmora Main Menu."},
      {"0,TRIBLOG,T,", "T", 0, "", "Selected Tribbs Logon Menu from the Velmora Main Menu."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    State().currentMenu = "Main";
    WriteFile("Vetemp.bat", "");
    WriteLines("Main.mnu", {c.line});
    EXPECT_EQ(Run(c.keys), c.exitCode);
    if (*c.batch) {
      EXPECT_EQ(dir_.Read("Vetemp.bat"), c.batch);
    }
    EXPECT_NE(dir_.Read("nwork/callers.log").find(c.logged), std::string::npos);
  }
}

TEST_F(MainLoopTest, StartUpInMainForAFreshLocalCaller) {
  menu::ResetState();
  S().baudRate = 0;
  host::TheHost().line = nullptr;
  menu::MenuStartUp();
  const menu::MenuState& state = State();
  EXPECT_EQ(S().doorTitle, "Velmora Version 3.00");
  EXPECT_EQ(state.currentMenu, "Main");
  EXPECT_EQ(state.helpLevel, 3);
  EXPECT_EQ(state.previousMinutesLeft, 0);
  // A local session always answers the ANSI probe, and the configuration allows it.
  EXPECT_EQ(state.graphicsMode, 2);
  EXPECT_EQ(state.modeSuffix, ".A" + state.languageCode);
  EXPECT_EQ(menu::Language().byeQuestion, "<bye?>");
}

const std::string kRipProbeSent = "\\e[!";
const std::string kAnsiProbeSent = "\\e[6n";

TEST_F(MainLoopTest, TheRipProbeIsSentOnlyWhenRipscriptIsAllowed) {
  for (const char* rip : {"YES", "NO"}) {
    SCOPED_TRACE(rip);
    WriteLines("Velmora.cfg", {"TRIBBS", ".", "Test BBS", "Test Sysop", "0", "YES", rip});
    Sent();
    menu::MenuStartUp();
    const std::string sent = Sent();
    EXPECT_EQ(sent.find(kRipProbeSent) != std::string::npos, std::string(rip) == "YES") << sent;
    EXPECT_NE(sent.find(kAnsiProbeSent), std::string::npos) << sent;
  }
}

// A door's return takes the answers of the call's first start from the file
// the hand-off left beside the resume file, and removes it with that file.
TEST_F(MainLoopTest, ADoorsReturnTakesTheFirstStartsAnswers) {
  S().callerName = "Ann Caller";
  WriteFile("nwork/doors.tmp", std::string(256, '\0'));
  WriteLines("Main.mnu", {"0,COMM,D,GAMES.BAT"});
  WriteLines("GAMES.BAT", {"games.exe"});
  State().ripDetected = true;
  State().ansiDetected = true;
  ASSERT_EQ(Run("D"), 1);
  ASSERT_TRUE(dir_.Exists("Vetemp.trm"));

  struct Case {
    const char* name;
    std::string answers;  // empty: as the hand-off wrote it
    bool resumeFile;
    bool probes;
  };
  const std::string written = dir_.Read("Vetemp.trm");
  const std::string resume = dir_.Read("Vetemp.tmp");
  const Case cases[] = {
      {"back from the door", "", true, false},
      {"damaged", "Velmora terminal answers 1\r\n1\r\nyes\r\n", true, true},
      {"another caller's", "Velmora terminal answers 1\r\n1\r\n1\r\ncp437\r\nBob\r\n", true, true},
      {"without a resume file: a call that ended in the door", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("Vetemp.trm", c.answers.empty() ? written : c.answers);
    WriteLines("Vetemp.bat", {"games.exe"});
    if (c.resumeFile) {
      WriteFile("Vetemp.tmp", resume);
    } else {
      std::filesystem::remove(dir_.Path() + "/Vetemp.tmp");
    }
    menu::ResetState();
    Sent();
    menu::MenuStartUp();
    const std::string sent = Sent();
    EXPECT_EQ(sent.find(kAnsiProbeSent) != std::string::npos, c.probes) << sent;
    // Nobody answers the probes here, so only the file's answers find RIP and ANSI.
    EXPECT_EQ(State().ripDetected, !c.probes);
    EXPECT_EQ(State().ansiDetected, !c.probes);
    EXPECT_FALSE(dir_.Exists("Vetemp.trm"));
    EXPECT_FALSE(dir_.Exists("Vetemp.tmp"));
  }
}

}  // namespace
}  // namespace menutest
