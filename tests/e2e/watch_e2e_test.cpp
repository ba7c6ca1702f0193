// SPDX-License-Identifier: BSD-2-Clause
// The console socket as a sysop uses it: velwatch under its own terminal
// attached to a running node, its picture compared with the node's own
// console, its keys acting as the local keyboard's; and the listener's
// nodes, each client seeing its own.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "platform/watchproto.h"
#include "platform/watchsock.h"
#include "support/escaped.h"
#include "support/loopback_connection.h"
#include "support/pty_runner.h"
#include "support/scratch_dir.h"
#include "support/vt_screen.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::PictureOf;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;
using testsupport::SourcePath;
using testsupport::WaitForScreenText;

constexpr const char* kF6 = "\x1b[17~";
constexpr const char* kF7 = "\x1b[18~";
constexpr const char* kF9 = "\x1b[20~";
constexpr const char* kF10 = "\x1b[21~";
constexpr const char* kHome = "\x1b[H";
constexpr const char* kAltD = "\x1b" "d";
constexpr const char* kDetach = "\x1d";

std::string Rows(const PtyRunner& pty, int rows = 25) {
  const testsupport::VtScreen screen = PictureOf(pty);
  std::string out;
  for (int y = 1; y <= rows; ++y) out += screen.Row(y) + "\n";
  return out;
}

// Waits until both terminals show the same 80 x 25 picture.
// Ten seconds: under the sanitizers on a loaded machine five were once not
// enough for a client's first whole picture.
bool SamePicture(PtyRunner& a, PtyRunner& b, int timeoutMs = 10000) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (Rows(a) == Rows(b)) return true;
    a.Drain(25);
    b.Drain(25);
  }
  return Rows(a) == Rows(b);
}

// The figure after "Time Left :" on the status row.
int TimeLeft(const PtyRunner& pty) {
  const std::string row = PictureOf(pty).Row(25);
  const size_t at = row.find("Time Left :");
  return at == std::string::npos ? -9999 : std::stoi(row.substr(at + 11));
}

// The demo node, logged on locally with its console socket in watch/.
struct Node {
  explicit Node(int number = 1, const std::string& name = "Demo Sysop", const std::string& program = "velmora",
                const std::string& watchDir = "", const std::string& extraEnv = "")
      : dir(SourcePath("demo")), number(number), watchDir(watchDir.empty() ? dir / "watch" : watchDir) {
    PtyOptions options;
    options.args = {"Velmora.cfg", "/L"};
    options.cwd = dir.Path();
    options.env = {"VELMORA_WATCH_DIR=" + WatchDir(), "VELMORA_NODE=" + std::to_string(number),
                   "VELMORA_LOG=" + (dir / "sysop.log")};
    if (!extraEnv.empty()) options.env.push_back(extraEnv);
    started = door.Start(BuiltProgram(program), options);
    if (!started) return;
    started = door.WaitFor("Please enter your name");
    door.Write(name + "\r");
    started = started && WaitForScreenText(door, "Main Menu (", 10000);
  }
  std::string WatchDir() const { return watchDir; }
  std::string Socket() const { return WatchDir() + "/node" + std::to_string(number) + ".sock"; }
  std::string Log() const { return dir.Exists("sysop.log") ? dir.Read("sysop.log") : ""; }

  ScratchDir dir;
  int number;
  std::string watchDir;
  PtyRunner door;
  bool started = false;
};

bool Attach(PtyRunner& client, const std::string& socket, std::vector<std::string> args = {},
            int rows = 25, int cols = 80) {
  PtyOptions options;
  args.push_back(socket);
  options.args = args;
  options.rows = rows;
  options.cols = cols;
  return client.Start(BuiltProgram("velwatch"), options);
}

// `velwatch --list` of a watch directory, run to its end.
bool List(PtyRunner& list, const std::string& dir) {
  PtyOptions options;
  options.args = {"--list", "--dir", dir};
  return list.Start(BuiltProgram("velwatch"), options) && list.WaitExit(5000) == 0;
}

TEST(WatchE2e, AttachDrawsTheConsoleAndTheSysopKeysWorkFromTheClient) {
  Node node;
  ASSERT_TRUE(node.started) << node.door.Error() << Rows(node.door);
  const auto mode = std::filesystem::status(node.WatchDir()).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(node.Socket()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  PtyRunner client;
  ASSERT_TRUE(Attach(client, node.Socket())) << client.Error();
  ASSERT_TRUE(SamePicture(node.door, client)) << Rows(node.door) << "----\n" << Rows(client);
  const int left = TimeLeft(client);
  ASSERT_GT(left, 10) << Rows(client);

  // F6 takes five minutes and F7 gives them back, on both pictures.
  client.Write(kF6);
  ASSERT_TRUE(WaitForScreenText(node.door, "Time Left :" + std::string(left - 5 < 100 ? " " : "") +
                                                std::to_string(left - 5), 5000, 25))
      << Rows(node.door);
  client.Write(kF7);
  ASSERT_TRUE(WaitForScreenText(client, std::to_string(left), 5000, 25)) << Rows(client);
  EXPECT_TRUE(SamePicture(node.door, client)) << Rows(node.door) << "----\n" << Rows(client);

  // Home shows the key help; Home again the caller's layout.
  client.Write(kHome);
  ASSERT_TRUE(WaitForScreenText(node.door, "[F6] Take 5 Minutes", 5000, 24)) << Rows(node.door);
  client.Write(kHome);
  ASSERT_TRUE(WaitForScreenText(node.door, "[HOME] For Help", 5000, 25)) << Rows(node.door);

  // Alt+D is refused on the client's status row, not run, not shown locally.
  client.Write(kAltD);
  ASSERT_TRUE(WaitForScreenText(client, "Alt+D (the shell) is not offered", 5000, 25)) << Rows(client);
  EXPECT_EQ(PictureOf(node.door).Row(25).find("Alt+D"), std::string::npos);

  // F10 opens the chat; ESC (alone) ends it and the menu comes back.
  client.Write(kF10);
  ASSERT_TRUE(WaitForScreenText(node.door, "Chat Mode", 5000)) << Rows(node.door);
  client.Write("hello caller\r");
  ASSERT_TRUE(WaitForScreenText(node.door, "hello caller", 5000, 1)) << Rows(node.door);
  client.Write("\x1b");
  ASSERT_TRUE(WaitForScreenText(node.door, "Main Menu (", 5000)) << Rows(node.door);
  EXPECT_TRUE(SamePicture(node.door, client)) << Rows(node.door) << "----\n" << Rows(client);

  // F9 ends the call; the client says why and ends too.
  client.Write(kF9);
  EXPECT_EQ(node.door.WaitExit(10000), 0);
  EXPECT_EQ(client.WaitExit(10000), 0);
  EXPECT_NE(client.Output().find("the call ended: session ended, exit code 0: ended by the sysop (F9)"),
            std::string::npos)
      << client.Output();
  EXPECT_FALSE(std::filesystem::exists(node.Socket()));  // gone with the call
  const std::string log = node.Log();
  for (const char* line : {"console attached (control)", "console: Alt+D refused", "ended by the sysop (F9)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(WatchE2e, OneSysopControlsOthersWatchTheSamePictureAndDetachingLeavesTheCall) {
  Node node;
  ASSERT_TRUE(node.started) << Rows(node.door);
  PtyRunner control, second, watcher;
  ASSERT_TRUE(Attach(control, node.Socket())) << control.Error();
  ASSERT_TRUE(SamePicture(node.door, control));

  ASSERT_TRUE(Attach(second, node.Socket())) << second.Error();
  EXPECT_EQ(second.WaitExit(5000), 1);
  EXPECT_NE(second.Output().find("refused: another sysop controls"), std::string::npos) << second.Output();

  ASSERT_TRUE(Attach(watcher, node.Socket(), {"--watch"})) << watcher.Error();
  ASSERT_TRUE(SamePicture(node.door, watcher)) << Rows(node.door) << "----\n" << Rows(watcher);
  // A watcher's keys go nowhere: the time stays, the menu stays.
  const int left = TimeLeft(node.door);
  watcher.Write(std::string(kF6) + "n");
  watcher.Drain(300);
  EXPECT_EQ(TimeLeft(node.door), left);
  EXPECT_TRUE(WaitForScreenText(node.door, "Main Menu (", 100));

  // The controller detaches; the call goes on and a new controller may come.
  control.Write(kDetach);
  EXPECT_EQ(control.WaitExit(5000), 0);
  EXPECT_NE(control.Output().find("detached"), std::string::npos);
  EXPECT_TRUE(node.door.Running());
  PtyRunner again;
  ASSERT_TRUE(Attach(again, node.Socket())) << again.Error();
  ASSERT_TRUE(SamePicture(node.door, again));
  again.Write(kF7);
  EXPECT_TRUE(WaitForScreenText(watcher, std::to_string(left + 5), 5000, 25)) << Rows(watcher);

  node.door.Write("x");
  EXPECT_EQ(node.door.WaitExit(10000), 0);
  EXPECT_EQ(again.WaitExit(5000), 0);
  EXPECT_EQ(watcher.WaitExit(5000), 0);
  const std::string log = node.Log();
  for (const char* line : {"console attached (control)", "console attach refused: another sysop",
                           "console attached (watch)", "console detached (control)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(WatchE2e, ThePageRingsInTheClientAndF10FromItAnswers) {
  Node node;
  ASSERT_TRUE(node.started) << Rows(node.door);
  PtyRunner client, watcher;
  ASSERT_TRUE(Attach(client, node.Socket())) << client.Error();
  ASSERT_TRUE(Attach(watcher, node.Socket(), {"--watch"})) << watcher.Error();
  ASSERT_TRUE(SamePicture(node.door, client)) << Rows(node.door) << "----\n" << Rows(client);
  ASSERT_TRUE(SamePicture(node.door, watcher)) << Rows(node.door) << "----\n" << Rows(watcher);
  const int bells = PictureOf(client).Bells();

  node.door.Write("py");
  for (PtyRunner* c : {&client, &watcher})
    ASSERT_TRUE(WaitForScreenText(*c, "PAGE: Demo Sysop is paging the sysop", 5000, 25)) << Rows(*c);
  EXPECT_GT(PictureOf(client).Bells(), bells);
  EXPECT_EQ(PictureOf(node.door).Row(25).find("PAGE:"), std::string::npos);

  // The list shows it while it lasts.
  PtyRunner list;
  ASSERT_TRUE(List(list, node.WatchDir()));
  EXPECT_NE(list.Output().find("PAGING"), std::string::npos) << list.Output();

  client.Write(kF10);
  ASSERT_TRUE(WaitForScreenText(node.door, "Chat Mode", 5000)) << Rows(node.door);
  EXPECT_TRUE(SamePicture(node.door, client)) << Rows(node.door) << "----\n" << Rows(client);
  client.Write("\x1b");
  ASSERT_TRUE(WaitForScreenText(node.door, "Main Menu (", 5000)) << Rows(node.door);
  node.door.Write("x");
  EXPECT_EQ(node.door.WaitExit(10000), 0);
}

TEST(WatchE2e, TheCallerIsToldOnlyWhenTheSysopAsksForIt) {
  for (const bool notice : {false, true}) {
    Node node(1, "Demo Sysop", "velmora", "", notice ? "VELMORA_WATCH_NOTICE=1" : "");
    ASSERT_TRUE(node.started) << Rows(node.door);
    PtyRunner watcher, client;
    ASSERT_TRUE(Attach(watcher, node.Socket(), {"--watch"}));
    ASSERT_TRUE(SamePicture(node.door, watcher));
    EXPECT_FALSE(WaitForScreenText(node.door, "Your sysop is watching.", 200));
    ASSERT_TRUE(Attach(client, node.Socket()));
    EXPECT_EQ(WaitForScreenText(node.door, "Your sysop is watching.", notice ? 5000 : 300), notice)
        << Rows(node.door);
    node.door.Write("x");
    EXPECT_EQ(node.door.WaitExit(10000), 0);
  }
}

// A client on the bare socket that reads only when told to: the pictures
// drawn on a terminal model, the other messages kept.
struct RawClient {
  ~RawClient() {
    if (fd >= 0) ::close(fd);
  }
  bool Attach(const std::string& socket, char role) {
    std::string error;
    fd = host::ConnectWatchSocket(socket, &error);
    const std::string attach = host::watch::Frame(host::watch::Msg::kAttach, std::string(1, role) + "\x19\x50");
    return fd >= 0 && ::write(fd, attach.data(), attach.size()) == ssize_t(attach.size());
  }
  std::string Rows() const {
    std::string out;
    for (int y = 1; y <= 25; ++y) out += picture.Row(y) + "\n";
    return out;
  }
  // Reads until `done` holds, the node lets go or about 20 s have passed.
  template <typename Done>
  void ReadUntil(Done done) {
    char buffer[65536];
    for (int i = 0; i < 400 && !closed && !done(); ++i) {
      std::vector<bool> ready;
      if (!host::WaitReadable({fd}, 50, &ready)) continue;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        closed = true;
        break;
      }
      reader.Feed(buffer, size_t(n));
      host::watch::Msg type;
      std::string payload;
      while (reader.Next(type, payload)) {
        if (type == host::watch::Msg::kScreen) {
          picture.Feed(payload);
        } else {
          words.push_back({type, payload});
        }
      }
    }
  }
  // The payload of the first message of `type` (and event), or "-" when none came.
  std::string Said(host::watch::Msg type, int event = -1) const {
    for (const auto& [t, payload] : words)
      if (t == type && (event < 0 || (!payload.empty() && payload[0] == char(event))))
        return event < 0 ? payload : payload.substr(1);
    return "-";
  }

  int fd = -1;
  host::watch::Reader reader;
  testsupport::VtScreen picture;
  std::vector<std::pair<host::watch::Msg, std::string>> words;
  bool closed = false;
};

// Forty screens scroll by at the node, far more than a client that does
// not read can be sent.
void ScrollScreens(Node& node) {
  for (int round = 0; round < 40; ++round) {
    node.door.Write("n");
    ASSERT_TRUE(WaitForScreenText(node.door, "<S>top, <N>onstop", 5000)) << round << Rows(node.door);
    node.door.Write("n");
    ASSERT_TRUE(WaitForScreenText(node.door, "[Press any key]", 5000)) << round << Rows(node.door);
    node.door.Write(" ");
    ASSERT_TRUE(WaitForScreenText(node.door, "Main Menu (", 5000)) << round << Rows(node.door);
  }
  node.door.Drain(200);
}

// A watcher attached to the started door, then many screens drawn while it
// does not read.
void AttachAndScroll(Node& node, RawClient& watcher) {
  ASSERT_TRUE(node.started) << Rows(node.door);
  ASSERT_TRUE(watcher.Attach(node.Socket(), 'w'));
  ScrollScreens(node);
}

// A client that stops reading: the door does not wait for it, and once it
// reads again its picture is the door's.
TEST(WatchE2e, AClientThatDoesNotReadHoldsNothingUp) {
  Node node;
  RawClient watcher;
  ASSERT_NO_FATAL_FAILURE(AttachAndScroll(node, watcher));
  const std::string want = Rows(node.door);
  watcher.ReadUntil([&] { return watcher.Rows() == want; });
  EXPECT_EQ(watcher.Rows(), want);
  EXPECT_FALSE(watcher.reader.Broken());
  ::close(watcher.fd);
  watcher.fd = -1;
  node.door.Write("x");
  EXPECT_EQ(node.door.WaitExit(10000), 0);
}

// Pictures may be dropped behind a client that stops reading, but not the
// page or the end of the call: once it reads again it has them both.
TEST(WatchE2e, AClientThatStopsReadingStillGetsThePageAndTheEnd) {
  Node node;
  RawClient watcher;
  ASSERT_NO_FATAL_FAILURE(AttachAndScroll(node, watcher));
  node.door.Write("p");
  ASSERT_TRUE(WaitForScreenText(node.door, "(Y/n)", 5000)) << Rows(node.door);
  node.door.Write("y");
  ASSERT_TRUE(WaitForScreenText(node.door, "Paging", 5000)) << Rows(node.door);
  node.door.Write("x");  // ends the page, and the menu takes it
  ASSERT_EQ(node.door.WaitExit(10000), 0);
  watcher.ReadUntil([] { return false; });
  EXPECT_TRUE(watcher.closed);
  EXPECT_FALSE(watcher.reader.Broken());
  EXPECT_EQ(watcher.Said(host::watch::Msg::kEvent, int(host::watch::Event::kPage)), "Demo Sysop");
  EXPECT_NE(watcher.Said(host::watch::Msg::kEnd).find("exit code 0"), std::string::npos)
      << watcher.Said(host::watch::Msg::kEnd);
}

// At a hand-off a client far behind is handed over all the same, and the
// door of the menus and the menus after it reach it.
TEST(WatchE2e, AClientThatStopsReadingIsHandedOverAtAHandOff) {
  Node node(1, "Demo Sysop", "velnode");
  RawClient watcher;
  ASSERT_NO_FATAL_FAILURE(AttachAndScroll(node, watcher));
  node.door.Write("d");
  ASSERT_TRUE(node.door.WaitFor("Press Enter to go back")) << node.door.Output();
  const size_t back = node.door.Output().size();
  node.door.Write("\r");
  ASSERT_TRUE(node.door.WaitFor("Please enter your name", 10000, back)) << node.door.Output().substr(back);
  node.door.Write("Demo Sysop\r");
  ASSERT_TRUE(WaitForScreenText(node.door, "Main Menu (", 10000)) << Rows(node.door);
  node.door.Drain(200);
  const std::string want = Rows(node.door);
  watcher.ReadUntil([&] { return watcher.Rows() == want; });
  EXPECT_EQ(watcher.Rows(), want);
  EXPECT_FALSE(watcher.closed);
  EXPECT_FALSE(watcher.reader.Broken());
  EXPECT_EQ(watcher.Said(host::watch::Msg::kEvent, int(host::watch::Event::kDoorRunning)), "sh DOORS/HELLO.SH");
  EXPECT_EQ(watcher.Said(host::watch::Msg::kEvent, int(host::watch::Event::kMenuBack)), "");
  EXPECT_EQ(watcher.Said(host::watch::Msg::kEnd), "-");
  node.door.Write("x");
  EXPECT_EQ(node.door.WaitExit(10000), 0);
  watcher.ReadUntil([] { return false; });
  EXPECT_NE(watcher.Said(host::watch::Msg::kEnd).find("EXIT"), std::string::npos) << watcher.Said(host::watch::Msg::kEnd);
}

TEST(WatchE2e, TheCallersHangUpEndsTheClientWithTheReason) {
  Node node;
  ASSERT_TRUE(node.started) << Rows(node.door);
  PtyRunner client;
  ASSERT_TRUE(Attach(client, node.Socket())) << client.Error();
  ASSERT_TRUE(SamePicture(node.door, client));
  node.door.Signal(SIGHUP);
  EXPECT_EQ(client.WaitExit(10000), 0);
  EXPECT_NE(client.Output().find("the call ended: session ended, exit code 0: Loss of Carrier Detected!"),
            std::string::npos)
      << client.Output();
}

TEST(WatchE2e, TheAttachSurvivesAHandOffIntoTheDemoDoorAndBack) {
  Node node(1, "Demo Sysop", "velnode");
  ASSERT_TRUE(node.started) << Rows(node.door);
  PtyRunner client;
  ASSERT_TRUE(Attach(client, node.Socket())) << client.Error();
  ASSERT_TRUE(SamePicture(node.door, client));

  node.door.Write("d");
  ASSERT_TRUE(node.door.WaitFor("Press Enter to go back")) << node.door.Output();
  ASSERT_TRUE(WaitForScreenText(client, "a door of the menus runs: sh DOORS/HELLO.SH", 5000))
      << Rows(client);
  const size_t back = node.door.Output().size();
  node.door.Write("\r");
  // A local logon asks the name again at the door's next start.
  ASSERT_TRUE(node.door.WaitFor("Please enter your name", 10000, back)) << node.door.Output().substr(back);
  node.door.Write("Demo Sysop\r");
  ASSERT_TRUE(WaitForScreenText(node.door, "Main Menu (", 10000)) << Rows(node.door);
  ASSERT_TRUE(SamePicture(node.door, client)) << Rows(node.door) << "----\n" << Rows(client);
  // Still the controller: its keys still act.
  const int left = TimeLeft(node.door);
  client.Write(kF7);
  EXPECT_TRUE(WaitForScreenText(node.door, std::to_string(left + 5), 5000, 25)) << Rows(node.door);

  node.door.Write("x");
  EXPECT_EQ(node.door.WaitExit(10000), 0);
  EXPECT_EQ(client.WaitExit(5000), 0);
  EXPECT_NE(client.Output().find("the call ended: session ended, exit code 0: EXIT"), std::string::npos)
      << client.Output();
  EXPECT_FALSE(std::filesystem::exists(node.Socket()));
}

TEST(WatchE2e, TwoNodesEachClientSeesItsOwnAndTheListShowsBoth) {
  // Both in one watch directory, as a BBS's nodes are.
  ScratchDir shared;
  Node one(1, "Ann Caller", "velmora", shared / "watch");
  Node two(2, "Bob Caller", "velmora", shared / "watch");
  ASSERT_TRUE(one.started && two.started);
  PtyRunner a, b;
  ASSERT_TRUE(Attach(a, one.Socket()));
  ASSERT_TRUE(Attach(b, two.Socket()));
  ASSERT_TRUE(WaitForScreenText(a, "Ann Caller", 5000, 24)) << Rows(a);
  ASSERT_TRUE(WaitForScreenText(b, "Bob Caller", 5000, 24)) << Rows(b);
  EXPECT_EQ(Rows(a).find("Bob Caller"), std::string::npos);
  EXPECT_EQ(Rows(b).find("Ann Caller"), std::string::npos);
  EXPECT_TRUE(SamePicture(one.door, a));
  EXPECT_TRUE(SamePicture(two.door, b));

  PtyRunner list;
  ASSERT_TRUE(List(list, two.WatchDir()));
  EXPECT_NE(list.Output().find("Ann Caller"), std::string::npos) << list.Output();
  EXPECT_NE(list.Output().find("Bob Caller"), std::string::npos) << list.Output();
  EXPECT_NE(list.Output().find("controlled"), std::string::npos) << list.Output();

  one.door.Write("x");
  two.door.Write("x");
  EXPECT_EQ(one.door.WaitExit(10000), 0);
  EXPECT_EQ(two.door.WaitExit(10000), 0);
}

// Two telnet callers on two of the listener's nodes.
TEST(WatchListenerE2e, EachNodesClientSeesOnlyItsOwnNode) {
  ScratchDir work;
  const std::string watch = work / "watch";
  PtyRunner listener;
  PtyOptions options;
  options.args = {"--port", "0", "--scratch", work.Path(), "--watch-dir", watch};
  ASSERT_TRUE(listener.Start(BuiltProgram("vellisten"), options)) << listener.Error();
  ASSERT_TRUE(listener.WaitFor("listening on 127.0.0.1:", 10000)) << listener.Output();
  listener.WaitFor("\n", 2000, listener.Output().find("listening on"));
  std::smatch m;
  const std::string out = listener.Output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))")));
  const int port = std::stoi(m[1]);

  std::vector<std::unique_ptr<testsupport::LoopbackConnection>> callers;
  for (int i = 0; i < 2; ++i) {
    auto c = std::make_unique<testsupport::LoopbackConnection>(port);
    c->answerProbes_ = true;
    ASSERT_TRUE(c->WaitFor("Command ", 20000)) << c->Received();
    callers.push_back(std::move(c));
  }
  // The caller on node 1 goes to the Info menu; node 2 stays at Main.
  callers[0]->Send("i");
  ASSERT_TRUE(callers[0]->WaitFor("Info Menu", 10000)) << callers[0]->Received();

  PtyRunner one, two;
  PtyOptions client;
  client.args = {"--dir", watch, "1"};
  ASSERT_TRUE(one.Start(BuiltProgram("velwatch"), client));
  client.args = {"--dir", watch, "2"};
  ASSERT_TRUE(two.Start(BuiltProgram("velwatch"), client));
  // A blank picture alone does not tell a client that never started from
  // one the door never drew for: the bytes and the listener's words do.
  const auto seen = [&listener](PtyRunner& client) {
    return Rows(client) + "----\nclient " + (client.Running() ? "running" : "ended") + ", bytes: " +
           testsupport::EscapedTail(client.Output(), 2000) + "\n----\n" + listener.Output();
  };
  ASSERT_TRUE(WaitForScreenText(one, "Info Menu (", 5000)) << seen(one);
  ASSERT_TRUE(WaitForScreenText(two, "Main Menu (", 5000)) << seen(two);
  EXPECT_EQ(Rows(two).find("Info Menu"), std::string::npos) << Rows(two);
  EXPECT_EQ(Rows(one).find("Main Menu ("), std::string::npos) << Rows(one);

  PtyRunner status;
  PtyOptions statusOptions;
  statusOptions.args = {"--status", "--watch-dir", watch};
  ASSERT_TRUE(status.Start(BuiltProgram("vellisten"), statusOptions));
  EXPECT_EQ(status.WaitExit(5000), 0) << status.Output();
  const std::string list = status.Output();
  EXPECT_TRUE(std::regex_search(list, std::regex(R"(\n1 +Guest Caller +Info +60 +[0-9:]+ +fd,telnet)"))) << list;
  EXPECT_TRUE(std::regex_search(list, std::regex(R"(\n2 +Guest Caller +Main +60 +[0-9:]+ +fd,telnet)"))) << list;

  // The first caller hangs up: its client is told and ends; the other stays.
  callers[0]->Close();
  EXPECT_EQ(one.WaitExit(10000), 0);
  EXPECT_NE(one.Output().find("the call ended"), std::string::npos) << one.Output();
  EXPECT_TRUE(two.Running());
  listener.Signal(SIGTERM);
  EXPECT_EQ(listener.WaitExit(15000), 0) << listener.Output();
  EXPECT_EQ(two.WaitExit(10000), 0);
}

}  // namespace
