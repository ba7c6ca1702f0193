// SPDX-License-Identifier: BSD-2-Clause
// vellisten's RLogin front as BBS gates use it, with a stand-in node runner
// that reports what it was given and then echoes the caller's bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/listener_node.h"
#include "support/loopback_connection.h"
#include "support/pty_runner.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Connection = testsupport::LoopbackConnection;
using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;

std::string Bytes(const char* text, size_t size) { return std::string(text, size); }
#define BYTES(literal) Bytes(literal, sizeof(literal) - 1)

// The line, the rows, and DOOR.SYS's rate, name, page length, record and alias.
const char* kStandIn = R"SH(#!/bin/sh
fd=${VELMORA_LINE#fd:}; fd=${fd%%,*}
{
  printf 'line=%s rows=%s node=%s\n' "$VELMORA_LINE" "${VELMORA_ROWS-unset}" "$VELMORA_NODE"
  printf 'drop=%s\n' "$(sed -n '2p;10p;21p;26p;36p' node/DOOR.SYS | tr -d '\r' | tr '\n' '|')"
  printf 'args=%s kept=%s\n' "$*" "$([ -e door-was-here ] && echo yes || echo no)"
  touch door-was-here
  printf 'ready\n'
} >&$fd
exec cat <&$fd >&$fd
)SH";

class RloginE2e : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::WriteListenerNode(templ_, work_, kStandIn); }

  // Starts vellisten with an RLogin port only; that port, or 0.
  int Start(const std::vector<std::string>& extra = {}) {
    PtyOptions options;
    options.args = {"--port",     "off",          "--rlogin",  "0",
                    "--drop",     "DOORSYS",      "--template", templ_.Path(),
                    "--velnode",  work_ / "velnode.sh", "--scratch", work_ / "scratch"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    if (!listener_.Start(BuiltProgram("vellisten"), options)) return 0;
    if (!listener_.WaitFor("(rlogin)", 10000)) return 0;
    std::smatch m;
    const std::string& out = listener_.Output();
    if (!std::regex_search(out, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+) \(rlogin\))")))
      return 0;
    return std::stoi(m[1]);
  }

  void Stop() {
    listener_.Signal(SIGTERM);
    EXPECT_EQ(listener_.WaitExit(15000), 0) << listener_.Output();
  }

  ScratchDir templ_, work_;
  PtyRunner listener_;
};

const std::string kSize30x100 = BYTES("\xff\xff\x73\x73\x00\x1e\x00\x64\x00\x00\x00\x00");
const std::string kSize50x132Le = BYTES("\xff\xff\x73\x73\x32\x00\x84\x00\x00\x00\x00\x00");

TEST_F(RloginE2e, AGateCallerGetsItsIdentityRowsAndAPlainStream) {
  const int port = Start();
  ASSERT_NE(port, 0) << listener_.Output();
  Connection c(port);
  ASSERT_TRUE(c.Connected());
  // The header cut in two, the size message unasked right behind it.
  ASSERT_TRUE(c.Send(BYTES("\0\0[HQ]Ada Lo")));
  ASSERT_TRUE(c.Send(BYTES("velace\0ansi/9600\0") + kSize30x100));
  ASSERT_TRUE(c.WaitFor("ready\n")) << c.Received();
  const std::string& got = c.Received();
  EXPECT_EQ(got.substr(0, 1), std::string(1, '\0'));  // the acknowledgement first
  EXPECT_EQ(got.find('\xff'), std::string::npos) << "no telnet byte on an RLogin line";
  // A plain line: no telnet codec for the door.
  EXPECT_TRUE(std::regex_search(got, std::regex("line=fd:[0-9]+,auto rows=30 node=1\n"))) << got;
  EXPECT_NE(got.find("drop=9600|Ada Lovelace|30|1|[HQ]Ada Lovelace|\n"), std::string::npos) << got;
  EXPECT_TRUE(listener_.WaitFor("rlogin caller [HQ]Ada Lovelace from 127.0.0.1", 5000))
      << listener_.Output();

  // Later size messages, either byte order, are taken out; a lone FFh and
  // everything else passes both ways as it is.
  ASSERT_TRUE(c.Send("ab" + kSize50x132Le + "\xff" + "cd" + kSize30x100.substr(0, 5)));
  ASSERT_TRUE(c.Send(kSize30x100.substr(5) + "ef\xff"));
  ASSERT_TRUE(c.WaitFor("ab\xff" "cdef\xff")) << c.Received();
  c.Drain(200);
  EXPECT_EQ(c.Received().find("\xff\xff"), std::string::npos);

  c.Close();
  ASSERT_TRUE(listener_.WaitFor("node 1: caller gone", 10000)) << listener_.Output();
  Stop();
}

TEST_F(RloginE2e, RefusalsComeAfterTheAcknowledgement) {
  work_.Write("allow", "# the one BBS of this test\n127.0.0.1 HQ s3cret\n10.0.0.0/8 FAR\n");
  const int port = Start({"--allow", work_ / "allow"});
  ASSERT_NE(port, 0) << listener_.Output();
  const struct {
    const char* source;
    std::string header;
    const char* says;
    const char* logged;
  } cases[] = {
      {"127.0.0.3", BYTES("\0s3cret\0[HQ]Ada\0ansi\0"), "This address may not call here.",
       "refused 127.0.0.3: not in the allow file"},
      {"127.0.0.1", BYTES("\0wrong\0[HQ]Ada\0ansi\0"), "The pass code is wrong.",
       "wrong pass code for tag [HQ]"},
      {"127.0.0.1", BYTES("\0s3cret\0[FAR]Ada\0ansi\0"), "This BBS may not call here",
       "tag [FAR] is not bound to 127.0.0.1"},
      {"127.0.0.1", BYTES("\0s3cret\0\0ansi\0"), "names no caller", "no caller name"},
      {"127.0.0.1", "GET / HTTP/1.0\r\n\r\n", "This port speaks RLogin.",
       "a malformed RLogin header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    Connection call(port, "127.0.0.1", c.source);
    ASSERT_TRUE(call.Connected());
    ASSERT_TRUE(call.Send(c.header));
    EXPECT_TRUE(call.WaitClosed());
    ASSERT_FALSE(call.Received().empty());
    EXPECT_EQ(call.Received()[0], '\0');
    EXPECT_NE(call.Received().find(c.says), std::string::npos) << call.Received();
    EXPECT_TRUE(listener_.WaitFor(c.logged, 5000)) << listener_.Output();
  }
  // The name alone takes the tag its address is bound to.
  Connection good(port);
  ASSERT_TRUE(good.Send(BYTES("\0s3cret\0Ada\0xterm/38400\0")));
  ASSERT_TRUE(good.WaitFor("ready\n")) << good.Received();
  EXPECT_NE(good.Received().find("|[HQ]Ada|\n"), std::string::npos) << good.Received();
  Stop();
}

TEST_F(RloginE2e, LastingIdentitiesNodesAndDoorCodes) {
  work_.Write("codes", "VELMORA Main\nGAMES Games\n");
  const int port = Start({"--home", work_ / "home", "--codes", work_ / "codes", "--nodes", "4"});
  ASSERT_NE(port, 0) << listener_.Output();
  const auto call = [port](const std::string& header) {
    auto c = std::make_unique<Connection>(port);
    c->Send(header);
    return c;
  };
  auto ada = call(BYTES("\0\0[HQ]Ada\0xtrn=GAMES/\0"));
  ASSERT_TRUE(ada->WaitFor("ready\n")) << ada->Received();
  EXPECT_NE(ada->Received().find("drop=38400|Ada|24|1|[HQ]Ada|\n"), std::string::npos)
      << ada->Received();
  EXPECT_NE(ada->Received().find("args=--new-call --stdio-doors --menu Games Velmora.cfg kept=no"),
            std::string::npos)
      << ada->Received();

  // The same identity (names and tags compare without case) is refused while
  // its call lasts; another caller gets the next record.
  auto again = call(BYTES("\0\0[hq]ADA\0xtrn=VELMORA\0"));
  EXPECT_TRUE(again->WaitClosed());
  EXPECT_NE(again->Received().find("on another call"), std::string::npos) << again->Received();
  auto bob = call(BYTES("\0\0[HQ]Bob\0\0"));
  ASSERT_TRUE(bob->WaitFor("ready\n")) << bob->Received();
  EXPECT_NE(bob->Received().find("|2|[HQ]Bob|\n"), std::string::npos) << bob->Received();
  EXPECT_NE(bob->Received().find("args=--new-call --stdio-doors Velmora.cfg"), std::string::npos);

  auto unknown = call(BYTES("\0\0[HQ]Cy\0xtrn=NOPE/38400\0"));
  EXPECT_TRUE(unknown->WaitClosed());
  EXPECT_NE(unknown->Received().find("There is no door NOPE here."), std::string::npos)
      << unknown->Received();

  // Ada calls back: the same record, and node 1 kept what the door left.
  ada->Close();
  ASSERT_TRUE(listener_.WaitFor("node 1: caller gone", 10000)) << listener_.Output();
  auto back = call(BYTES("\0\0[HQ]Ada\0xtrn=VELMORA\0"));
  ASSERT_TRUE(back->WaitFor("ready\n")) << back->Received();
  EXPECT_NE(back->Received().find("|1|[HQ]Ada|\n"), std::string::npos) << back->Received();
  EXPECT_NE(back->Received().find("--menu Main Velmora.cfg kept=yes"), std::string::npos)
      << back->Received();
  back->Close();
  bob->Close();
  Stop();
  EXPECT_TRUE(fs::exists(work_ / "home/node1/door-was-here"));
  EXPECT_TRUE(fs::exists(work_ / "home/identities.db"));
}

// Debian's rlogin client (rsh-redone-client) under a pseudo-terminal of 30
// rows: it answers the server's urgent request with its window size.
TEST_F(RloginE2e, DebiansRloginClientGetsTheDoorAndGivesItsRows) {
  const std::string client = "/usr/bin/rsh-redone-rlogin";
  if (::access(client.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << client;
  const int port = Start();
  ASSERT_NE(port, 0) << listener_.Output();
  PtyRunner rlogin;
  PtyOptions options;
  options.args = {"-p", std::to_string(port), "-l", "[HQ]Guest", "127.0.0.1"};
  options.rows = 30;
  options.cols = 100;
  ASSERT_TRUE(rlogin.Start(client, options)) << rlogin.Error();
  if (!rlogin.WaitFor("ready", 10000)) {
    // Without root the client cannot take the privileged source port it wants.
    if (rlogin.Output().find("ermission") != std::string::npos) GTEST_SKIP() << rlogin.Output();
    FAIL() << rlogin.Output() << listener_.Output();
  }
  EXPECT_NE(rlogin.Output().find("rows=30 "), std::string::npos) << rlogin.Output();
  EXPECT_NE(rlogin.Output().find("|Guest|30|1|[HQ]Guest|"), std::string::npos) << rlogin.Output();
  EXPECT_EQ(rlogin.Output().find('\xff'), std::string::npos);
  rlogin.Signal(SIGTERM);
  rlogin.WaitExit(5000);
  Stop();
}

// A gate that can only open telnet sends its caller as a line.
TEST_F(RloginE2e, TelnetLoginLineForGatesWithoutRlogin) {
  PtyOptions options;
  options.args = {"--port",     "0",          "--telnet-login", "--drop",    "DOORSYS",
                  "--template", templ_.Path(), "--velnode", work_ / "velnode.sh",
                  "--scratch",  work_ / "scratch"};
  ASSERT_TRUE(listener_.Start(BuiltProgram("vellisten"), options));
  ASSERT_TRUE(listener_.WaitFor("(telnet-login)", 10000)) << listener_.Output();
  std::smatch m;
  const std::string out = listener_.Output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(127\.0\.0\.1:(\d+) \(telnet-login\))")));
  Connection c(std::stoi(m[1]));
  ASSERT_TRUE(c.WaitFor("\xff\xfd\x1f"));  // DO NAWS, the last of the negotiation
  ASSERT_TRUE(c.Send(BYTES("\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x2b\xff\xf0[HQ]Ada\r\0")));
  ASSERT_TRUE(c.WaitFor("ready\n")) << c.Received();
  EXPECT_NE(c.Received().find(",telnet,auto rows=43 "), std::string::npos) << c.Received();
  EXPECT_NE(c.Received().find("|Ada|43|1|[HQ]Ada|\n"), std::string::npos) << c.Received();
  // What follows the line is the door's.
  ASSERT_TRUE(c.Send("keys"));
  EXPECT_TRUE(c.WaitFor("keys"));
  Stop();
}

TEST_F(RloginE2e, CheckValidatesTheFilesBeforeAnyCall) {
  work_.Write("codes", "GAMES Games\nGAMES Other\n");
  work_.Write("allow", "127.0.0.1 HQ\n");
  PtyOptions options;
  options.args = {"--check", "--template", templ_.Path(), "--codes", work_ / "codes",
                  "--allow", work_ / "allow", "--rlogin", "0"};
  ASSERT_TRUE(listener_.Start(BuiltProgram("vellisten"), options));
  EXPECT_EQ(listener_.WaitExit(10000), 2);
  EXPECT_NE(listener_.Output().find("line 2: the code GAMES is given twice"), std::string::npos)
      << listener_.Output();

  work_.Write("codes", "GAMES Games\n");
  PtyRunner good;
  ASSERT_TRUE(good.Start(BuiltProgram("vellisten"), options));
  EXPECT_EQ(good.WaitExit(10000), 0) << good.Output();
  EXPECT_NE(good.Output().find("in order"), std::string::npos);
  EXPECT_EQ(good.Output().find("listening"), std::string::npos);
}

// The real node runner and door on a copy of the demo node: a gate's caller
// with a door code lands in that code's menu, and a COMM door run from it
// reads the identity from the drop file.
TEST(RloginDoorE2e, ACommDoorSeesTheCallersIdentity) {
  ScratchDir templ{testsupport::SourcePath("demo")}, work;
  // RIPscript not allowed: no probe left unanswered to wait for.
  std::string cfg = templ.Read("Velmora.cfg");
  const size_t line7 = [&] {
    size_t at = 0;
    for (int i = 0; i < 6; ++i) at = cfg.find("\r\n", at) + 2;
    return at;
  }();
  cfg.replace(line7, cfg.find("\r\n", line7) - line7, "NO");
  templ.Write("Velmora.cfg", cfg);
  templ.Write("DOORS/HELLO.SH",
              "#!/bin/sh\n"
              "f() { sed -n \"$1p\" DOOR.SYS | tr -d '\\r'; }\n"
              "printf 'door sees %s as %s, record %s, %s rows\\r\\n' \"$(f 10)\" \"$(f 36)\" "
              "\"$(f 26)\" \"$(f 21)\"\n");
  work.Write("codes", "GAMES Games\n");
  PtyRunner listener;
  PtyOptions options;
  options.args = {"--port", "off", "--rlogin", "0", "--template", templ.Path(), "--drop",
                  "DOORSYS", "--home", work / "home", "--codes", work / "codes"};
  ASSERT_TRUE(listener.Start(BuiltProgram("vellisten"), options)) << listener.Error();
  ASSERT_TRUE(listener.WaitFor("(rlogin)", 10000)) << listener.Output();
  std::smatch m;
  const std::string out = listener.Output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(127\.0\.0\.1:(\d+) \(rlogin\))")));

  Connection c(std::stoi(m[1]));
  c.answerProbes_ = true;
  ASSERT_TRUE(c.Send(BYTES("\0\0[HQ]Ada\0xtrn=GAMES/38400\0") + kSize30x100));
  ASSERT_TRUE(c.WaitFor("Command ", 20000)) << c.Received() << listener.Output();
  EXPECT_EQ(c.Received()[0], '\0');
  EXPECT_EQ(c.Received().find("\xff\xfb"), std::string::npos);
  EXPECT_NE(c.Received().find("Games"), std::string::npos) << c.Received();
  ASSERT_TRUE(c.Send("d"));
  ASSERT_TRUE(c.WaitFor("rows\r\n", 20000)) << c.Received();
  EXPECT_NE(c.Received().find("door sees Ada as [HQ]Ada, record 1, 30 rows"), std::string::npos)
      << c.Received();
  c.Close();
  ASSERT_TRUE(listener.WaitFor("node 1: caller gone", 15000)) << listener.Output();
  listener.Signal(SIGTERM);
  EXPECT_EQ(listener.WaitExit(15000), 0) << listener.Output();
}

}  // namespace
