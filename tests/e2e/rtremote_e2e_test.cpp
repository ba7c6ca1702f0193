// SPDX-License-Identifier: BSD-2-Clause
// The built door as a node runs it for a remote caller: velnode starts
// velmora with a DOOR.SYS for COM1, and VELMORA_COM1 names the slave side of
// a pseudo-terminal pair whose master side is the scripted caller. The
// sysop's console is the runner's own terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/escaped.h"
#include "support/pty_runner.h"
#include "support/scratch_dir.h"
#include "support/vt_screen.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;
using testsupport::VtScreen;

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// The caller's side of the line: the master of a pseudo-terminal pair, or
// one end of a socket pair whose other end the door inherits. Every wait is
// bounded; the sysop's console is drained meanwhile so that the door never
// blocks on a full terminal.
class Caller {
 public:
  enum class Kind { kPty, kSocket };
  explicit Caller(Kind kind) {
    if (kind == Kind::kSocket) {
      int pair[2];
      // Only the door's end is inherited: the caller's side must close
      // when we close it.
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        master_ = pair[0];
        doorFd_ = pair[1];
        fcntl(doorFd_, F_SETFD, 0);
        slave_ = std::to_string(doorFd_);
      }
      return;
    }
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      slave_ = ptsname(master_);
    }
  }
  ~Caller() {
    Hangup();
    CloseDoorEnd();
  }
  // The door's end of a socket pair, once the door has it.
  void CloseDoorEnd() {
    if (doorFd_ >= 0) close(doorFd_);
    doorFd_ = -1;
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  bool Ok() const { return master_ >= 0 && !slave_.empty(); }
  // The door's side: the slave's path, or the inherited descriptor's number.
  const std::string& SlavePath() const { return slave_; }
  const std::string& Received() const { return received_; }
  size_t Mark() const { return received_.size(); }

  bool WaitFor(const std::string& needle, PtyRunner& console, size_t from, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (received_.find(needle, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end || master_ < 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) received_.append(buf, size_t(n));
      }
      console.Drain(1);
    }
    return true;
  }
  // Writes `total` bytes of `fill` as fast as the door takes them, reading
  // what it sends meanwhile; false when they did not all go in time.
  bool Flood(size_t total, char fill, PtyRunner& console, int timeoutMs) {
    const std::string chunk(4096, fill);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (sent < total) {
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd p{master_, POLLIN | POLLOUT, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      if (p.revents & POLLIN) {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) received_.append(buf, size_t(n));
      }
      if (p.revents & POLLOUT) {
        const ssize_t n = write(master_, chunk.data(), std::min(chunk.size(), total - sent));
        if (n > 0) sent += size_t(n);
      }
      console.Drain(1);
    }
    return true;
  }
  void Send(const std::string& bytes) {
    if (master_ < 0) return;
    EXPECT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void Hangup() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int doorFd_ = -1;
  std::string slave_;
  std::string received_;
};

const std::string kRipProbe = "\x1b[!\b \b\b \b\b \b";
const std::string kAnsiProbe = "\x1b[6n\b \b\b \b\b \b\b \b";
const std::string kRowsRequest = "\x1b[s\x1b[255B\x1b[6n\x1b[u";

std::string Escaped(const std::string& bytes) { return testsupport::EscapedTail(bytes, 4000); }

// One node: a scratch copy of the demo set up for a remote caller, the
// caller's line and the runner under the sysop's console. A pseudo-terminal
// caller comes through DOOR.SYS and VELMORA_COM1, a socket caller through
// DOOR32.SYS and its comm handle.
struct RemoteNode {
  explicit RemoteNode(Caller::Kind kind = Caller::Kind::kPty) : caller(kind) {
    const bool socket = kind == Caller::Kind::kSocket;
    std::string cfg = dir.Read("Velmora.cfg");
    cfg.replace(0, cfg.find('\r'), socket ? "DOOR32" : "GAP");
    dir.Write("Velmora.cfg", cfg);
    if (socket) {
      dir.Write("DOOR32.SYS", Lines({"2", caller.SlavePath(), "115200", "Test BBS 1.0", "7",
                                     "Remote Caller", "remo", "10", "45", "1", "1"}));
    } else {
      std::vector<std::string> door(40, "0");
      door[0] = "COM1:";
      door[1] = "38400";
      door[9] = "Remote Caller";
      door[10] = "Testville";
      door[14] = "10";
      door[18] = "45";
      door[19] = "GR";
      door[35] = "remo";
      dir.Write("DOOR.SYS", Lines(door));
    }
    // The demo's door waits for a key at the sysop's console; this one only
    // leaves a trace.
    dir.Write("HELLO.BAT", Lines({"@ECHO OFF", "echo played >> played.txt"}));
  }

  bool Start() {
    PtyOptions options;
    options.args = {"Velmora.cfg"};
    options.env = {"VELMORA_COM1=" + caller.SlavePath() + lineWords, "VELMORA_LINE"};
    options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
    options.cwd = dir.Path();
    const bool started = caller.Ok() && console.Start(BuiltProgram("velnode"), options);
    caller.CloseDoorEnd();
    return started;
  }
  bool WaitFor(const std::string& needle, size_t from, int timeoutMs = 10000) {
    return caller.WaitFor(needle, console, from, timeoutMs);
  }
  // Reads what the door sends for `ms`, expecting nothing in particular.
  void Settle(int ms) { caller.WaitFor("\x1b[never", console, caller.Mark(), ms); }
  std::string Seen() const { return Escaped(caller.Received()); }

  // Answers the probes as an ANSI terminal without RIPscript would: they
  // come in one write, the RIPscript query, the ANSI probe and the request
  // for a report from the far corner, and the answers come in that order.
  bool AnswerProbes() {
    if (!WaitFor(kRipProbe + kAnsiProbe + kRowsRequest, caller.Mark())) return false;
    caller.Send("\x1b[24;80R\x1b[24;80R");
    return true;
  }

  ScratchDir dir{testsupport::SourcePath("demo")};
  Caller caller;
  PtyRunner console;
  std::string lineWords;  // after the caller's line in VELMORA_COM1: ",utf8"
  std::vector<std::string> extraEnv;
};

TEST(RtremoteE2e, ACallerThroughProbesMenuScreenAndHandOffThenHangsUp) {
  RemoteNode node;
  ASSERT_TRUE(node.Start()) << node.console.Error();
  ASSERT_TRUE(node.AnswerProbes()) << node.Seen() << "\n--- console ---\n" << Escaped(node.console.Output()) << "\nrunning " << node.console.Running();
  size_t from = node.caller.Mark();
  ASSERT_TRUE(node.WaitFor("V E L M O R A", from)) << node.Seen();
  ASSERT_TRUE(node.WaitFor("Command", from)) << node.Seen();
  EXPECT_NE(node.caller.Received().find("Remote Caller", from), std::string::npos);

  // A long screen: its page prompt, non-stop, then the pause after it.
  from = node.caller.Mark();
  node.caller.Send("n");
  ASSERT_TRUE(node.WaitFor("N E W S", from)) << node.Seen();
  ASSERT_TRUE(node.WaitFor("<S>top, <N>onstop, <ENTER> to continue", from)) << node.Seen();
  node.caller.Send("N");
  ASSERT_TRUE(node.WaitFor("Press any key", from)) << node.Seen();
  from = node.caller.Mark();
  node.caller.Send("\r");
  ASSERT_TRUE(node.WaitFor("Command", from)) << node.Seen();

  // The hand-off: the door ends with 1, the runner runs the batch and starts
  // the door again, which takes the first start's answers instead of probing
  // and resumes in the same menu.
  from = node.caller.Mark();
  node.caller.Send("d");
  ASSERT_TRUE(node.WaitFor("V E L M O R A", from)) << node.Seen();
  ASSERT_TRUE(node.WaitFor("Command", from)) << node.Seen();
  EXPECT_EQ(node.caller.Received().find(kRipProbe, from), std::string::npos);
  EXPECT_EQ(node.caller.Received().find(kAnsiProbe, from), std::string::npos);
  EXPECT_EQ(node.dir.Read("played.txt"), "played\n");
  EXPECT_FALSE(node.dir.Exists("Vetemp.trm"));

  node.caller.Hangup();
  EXPECT_EQ(node.console.WaitExit(15000), 0);
  EXPECT_TRUE(node.console.TerminalInNormalMode());
}

TEST(RtremoteE2e, ADoor32SocketCallerThroughProbesMenuAndHandOffThenCloses) {
  RemoteNode node(Caller::Kind::kSocket);
  ASSERT_TRUE(node.Start()) << node.console.Error();
  ASSERT_TRUE(node.AnswerProbes()) << node.Seen();
  size_t from = node.caller.Mark();
  ASSERT_TRUE(node.WaitFor("Remote Caller", from)) << node.Seen();
  ASSERT_TRUE(node.WaitFor("Command", from)) << node.Seen();

  // The second start reads DOOR32.SYS again and finds the same socket.
  from = node.caller.Mark();
  node.caller.Send("d");
  ASSERT_TRUE(node.WaitFor("Command", from)) << node.Seen();
  EXPECT_EQ(node.caller.Received().find(kAnsiProbe, from), std::string::npos);
  EXPECT_EQ(node.dir.Read("played.txt"), "played\n");

  node.caller.Hangup();
  EXPECT_EQ(node.console.WaitExit(15000), 0);
}

TEST(RtremoteE2e, DroppingTheLineAtEveryWaitEndsWithCodeZero) {
  struct Case {
    const char* name;
    int stage;  // how far the caller gets before hanging up
  };
  const std::vector<Case> cases = {
      {"during the RIPscript probe", 0},
      {"during the ANSI probe", 1},
      {"at the menu prompt", 2},
      {"at the page prompt", 3},
      {"while held by XOFF", 4},
      {"after a ten-megabyte flood at the page prompt", 5},
  };
  for (const Case& c : cases) {
    RemoteNode node;
    ASSERT_TRUE(node.Start()) << c.name;
    const size_t from = node.caller.Mark();
    ASSERT_TRUE(node.WaitFor(kRipProbe, from)) << c.name << node.Seen();
    if (c.stage >= 1) {
      node.caller.Send("x");  // not "R": no RIPscript; the ANSI probe's wait follows
      ASSERT_TRUE(node.WaitFor(kAnsiProbe, from)) << c.name << node.Seen();
    }
    if (c.stage >= 2) {
      node.caller.Send("\x1b[24;80R\x1b[24;80R");
      ASSERT_TRUE(node.WaitFor("Command", from)) << c.name << node.Seen();
    }
    if (c.stage == 3) {
      node.caller.Send("n");
      ASSERT_TRUE(node.WaitFor("<ENTER> to continue", from)) << c.name << node.Seen();
    }
    if (c.stage == 4) {
      // XOFF while a screen goes out: the door holds, and only the hang-up
      // ends the hold.
      node.caller.Send("n\x13");
    }
    if (c.stage == 5) {
      // Ten megabytes of keys at a page prompt: none is one it waits for.
      node.caller.Send("n");
      ASSERT_TRUE(node.WaitFor("<ENTER> to continue", from)) << c.name << node.Seen();
      EXPECT_TRUE(node.caller.Flood(10 << 20, 'x', node.console, 60000)) << c.name;
    }
    node.caller.Hangup();
    EXPECT_EQ(node.console.WaitExit(15000), 0) << c.name;
    EXPECT_TRUE(node.console.TerminalInNormalMode()) << c.name;
  }
}

// ---- What today's callers see ----

// A telnet client's banner, which the caller's screen shows before the door
// draws anything.
const std::string kBanner =
    "Trying 127.0.0.1...\r\nConnected to localhost.\r\nEscape character is '^]'.\r\n";

// The caller's bytes so far drawn by an xterm-like and an ANSI.SYS-like
// terminal: the same picture, with the menu's title box from row 1.
void ExpectSamePictureWithTheMenuAtTheTop(const std::string& bytes, const char* when) {
  VtScreen xterm(25, 80, VtScreen::Model::kXterm);
  VtScreen ansiSys(25, 80, VtScreen::Model::kAnsiSys);
  xterm.Feed(kBanner + bytes);
  ansiSys.Feed(kBanner + bytes);
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(xterm.Row(y), ansiSys.Row(y)) << when << ", row " << y;
  EXPECT_EQ(xterm.Row(1).rfind(" \u2554\u2550\u2550", 0), 0u) << when << ": " << xterm.Row(1);
  EXPECT_NE(xterm.Row(2).find("V E L M O R A"), std::string::npos) << when << ": " << xterm.Row(2);
}

TEST(CallersE2e, BothTerminalModelsShowTheMenuAtTheTopAfterEveryRepaint) {
  RemoteNode node;
  node.lineWords = ",utf8";
  node.extraEnv = {"COMSPEC=/bin/true"};
  ASSERT_TRUE(node.Start()) << node.console.Error();
  ASSERT_TRUE(node.AnswerProbes()) << node.Seen();
  ASSERT_TRUE(node.WaitFor("Command", 0)) << node.Seen();
  ExpectSamePictureWithTheMenuAtTheTop(node.caller.Received(), "the first menu");

  size_t from = node.caller.Mark();
  node.caller.Send("d");
  ASSERT_TRUE(node.WaitFor("Command", from)) << node.Seen();
  ExpectSamePictureWithTheMenuAtTheTop(node.caller.Received(), "back from a door");

  // The sysop's chat (F10), a word from the caller, ESC; then the shell
  // (Alt+D). Each ends with the repaint, a blank and BS, and the cursor move.
  from = node.caller.Mark();
  node.console.Write("\x1b[21~");
  ASSERT_TRUE(node.WaitFor("Chat Mode", from)) << node.Seen();
  // Typed in UTF-8, taken as CP437 (82h), sent back to the caller in UTF-8
  // and shown on the sysop's console.
  node.caller.Send("h\xc3\xa9llo");
  ASSERT_TRUE(node.WaitFor("h\xc3\xa9llo", from)) << node.Seen();
  EXPECT_TRUE(testsupport::WaitForScreenText(node.console, "h\xc3\xa9llo", 5000));
  node.console.Drain(100);
  node.console.Write("\x1b");
  ASSERT_TRUE(node.WaitFor(" \b\x1b[", from)) << node.Seen();
  node.Settle(300);
  ExpectSamePictureWithTheMenuAtTheTop(node.caller.Received(), "after the chat");

  from = node.caller.Mark();
  node.console.Write("\x1b" "d");
  ASSERT_TRUE(node.WaitFor("Your sysop has dropped to DOS", from)) << node.Seen();
  ASSERT_TRUE(node.WaitFor(" \b\x1b[", from)) << node.Seen();
  node.Settle(300);
  ExpectSamePictureWithTheMenuAtTheTop(node.caller.Received(), "after the shell");

  node.caller.Hangup();
  EXPECT_EQ(node.console.WaitExit(15000), 0);
}

// Cursor and function keys from the caller's terminal do nothing at the menu
// prompt, the log-off question and the paging prompt: nothing more is sent,
// and the next real key is taken as before.
TEST(CallersE2e, CursorAndFunctionKeysDoNothingAtThePrompts) {
  const std::string keys = "\x1b[B\x1b[D\x1b[C\x1b[A\x1bOP\x1b[15~\x1b[1;5C";
  RemoteNode node;
  ASSERT_TRUE(node.Start()) << node.console.Error();
  ASSERT_TRUE(node.AnswerProbes()) << node.Seen();
  ASSERT_TRUE(node.WaitFor("Command", 0)) << node.Seen();
  const auto nothingAfter = [&](const char* where) {
    const size_t from = node.caller.Mark();
    node.caller.Send(keys);
    node.Settle(400);
    EXPECT_EQ(Escaped(node.caller.Received().substr(from)), "") << where;
  };

  nothingAfter("the menu prompt");
  size_t from = node.caller.Mark();
  node.caller.Send("b");
  ASSERT_TRUE(node.WaitFor("Log off from", from)) << node.Seen();
  nothingAfter("the log-off question");
  from = node.caller.Mark();
  node.caller.Send("n");
  ASSERT_TRUE(node.WaitFor("Command", from)) << node.Seen();

  from = node.caller.Mark();
  node.caller.Send("n");
  ASSERT_TRUE(node.WaitFor("<ENTER> to continue", from)) << node.Seen();
  nothingAfter("the paging prompt");
  from = node.caller.Mark();
  node.caller.Send("N");
  ASSERT_TRUE(node.WaitFor("Press any key", from)) << node.Seen();

  node.caller.Hangup();
  EXPECT_EQ(node.console.WaitExit(15000), 0);
}

// A telnet client sends DEL for Backspace: in the password line it erases.
TEST(CallersE2e, DelCorrectsAPassword) {
  RemoteNode node;
  ASSERT_TRUE(node.Start()) << node.console.Error();
  ASSERT_TRUE(node.AnswerProbes()) << node.Seen();
  ASSERT_TRUE(node.WaitFor("Command", 0)) << node.Seen();
  const size_t from = node.caller.Mark();
  node.caller.Send("v");
  ASSERT_TRUE(node.WaitFor("Password:", from)) << node.Seen();
  node.caller.Send("demx\x7fo\r");
  ASSERT_TRUE(node.WaitFor("S E C R E T", from)) << node.Seen();
  EXPECT_NE(node.caller.Received().find("***\b \b*", from), std::string::npos) << node.Seen();
  node.caller.Hangup();
  EXPECT_EQ(node.console.WaitExit(15000), 0);
}

// `auto`: with the ANSI probe the door asks where one two-byte UTF-8
// character puts the cursor, and a caller answering like a UTF-8 terminal
// gets UTF-8, one answering like a CP437 terminal gets the bytes as ever.
// Everything is asked in one write, and the terminal answers in order.
TEST(CallersE2e, AutoChoosesByTheTerminalsAnswer) {
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8 terminal" : "CP437 terminal");
    RemoteNode node;
    node.lineWords = ",auto";
    ASSERT_TRUE(node.Start()) << node.console.Error();
    size_t from = node.caller.Mark();
    ASSERT_TRUE(node.WaitFor(kRipProbe + kAnsiProbe + "\x1b[6n\xc3\xa9\x1b[6n" + kRowsRequest, from))
        << node.Seen();
    from = node.caller.Mark();
    node.caller.Send(std::string("\x1b[3;9R\x1b[3;5R") + (utf8 ? "\x1b[3;6R" : "\x1b[3;7R") +
                     "\x1b[24;6R");
    ASSERT_TRUE(node.WaitFor("Command", from)) << node.Seen();
    const std::string seen = node.caller.Received().substr(from);
    // The test character is wiped: as many BS, blanks and BS as it took.
    EXPECT_NE(seen.find(utf8 ? "\b \b" : "\b\b  \b\b"), std::string::npos) << Escaped(seen);
    // The title box: U+2554 U+2550 in UTF-8, or C9h CDh.
    EXPECT_EQ(seen.find("\u2554\u2550") != std::string::npos, utf8) << Escaped(seen);
    EXPECT_EQ(seen.find("\xc9\xcd") != std::string::npos, !utf8) << Escaped(seen);
    node.caller.Hangup();
    EXPECT_EQ(node.console.WaitExit(15000), 0);
  }
}

// A caller who hangs up during either chat ends the session at once, with
// the carrier-loss ending, on a socket as on a serial line.
TEST(CallersE2e, HangUpDuringEitherChatEndsWithinASecond) {
  for (const bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "split-screen chat" : "plain chat");
    RemoteNode node(Caller::Kind::kSocket);
    if (!ansi) {
      // Emulation 0: no ANSI, so the chat probes and, unanswered, is plain.
      node.dir.Write("DOOR32.SYS", Lines({"2", node.caller.SlavePath(), "115200", "Test BBS 1.0",
                                          "7", "Remote Caller", "remo", "10", "45", "0", "1"}));
    }
    ASSERT_TRUE(node.Start()) << node.console.Error();
    ASSERT_TRUE(node.AnswerProbes()) << node.Seen();
    ASSERT_TRUE(node.WaitFor("Command", 0)) << node.Seen();
    const size_t from = node.caller.Mark();
    node.console.Write("\x1b[21~");
    ASSERT_TRUE(node.WaitFor(ansi ? "Chat Mode" : "Chat mode entered", from, 10000)) << node.Seen();
    node.console.Drain(200);
    const auto start = std::chrono::steady_clock::now();
    node.caller.Hangup();
    EXPECT_EQ(node.console.WaitExit(5000), 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_LT(ms.count(), 1000);
    EXPECT_NE(node.console.Output().find("Loss of Carrier Detected!"), std::string::npos);
  }
}

}  // namespace

namespace {

// A telnet caller whose window has 24 rows (NAWS, sent when the window
// changes, after the far corner's report said 50) sees every line of a long
// screen: a page is 23 lines and the prompt takes the last row. Enter is
// CR NUL, as telnet sends it.
TEST(CallersE2e, ATelnetCallerOf24RowsSeesEveryLineOfAPage) {
  RemoteNode node;
  node.lineWords = ",telnet";
  ASSERT_TRUE(node.Start()) << node.console.Error();
  size_t from = node.caller.Mark();
  ASSERT_TRUE(node.WaitFor(kRipProbe + kAnsiProbe + kRowsRequest, from)) << node.Seen();
  node.caller.Send("\x1b[3;1R\x1b[50;1R");
  ASSERT_TRUE(node.WaitFor("Command", from)) << node.Seen();
  node.caller.Send(std::string("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9));
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    from = node.caller.Mark();
    node.caller.Send(page == 1 ? std::string("n") : std::string("\r\0", 2));
    ASSERT_TRUE(node.WaitFor("<ENTER> to continue", from)) << node.Seen();
    testsupport::VtScreen vt(24, 80);
    vt.Feed(node.caller.Received().substr(from));
    EXPECT_EQ(vt.Row(24).rfind("<S>top, <N>onstop, <ENTER> to continue", 0), 0u) << vt.Row(24);
    if (page == 1) {
      EXPECT_NE(vt.Row(2).find("N E W S"), std::string::npos) << vt.Row(2);  // nothing scrolled away
      EXPECT_NE(vt.Row(4).find("1. Line 1 of the news"), std::string::npos) << vt.Row(4);
      EXPECT_NE(vt.Row(23).find("20. Line 20 of"), std::string::npos) << vt.Row(23);
    }
  }
  node.caller.Hangup();
  EXPECT_EQ(node.console.WaitExit(15000), 0);
}

}  // namespace
