// SPDX-License-Identifier: BSD-2-Clause
// The listener's socket-free parts: options, drop files, node configuration.
#include <gtest/gtest.h>

#include "listener/dropfile.h"
#include "listener/nodefiles.h"
#include "listener/options.h"
#include "listener/telnet_front.h"
#include "listener/watchenv.h"

#include <sstream>

namespace {

// Cuts text at each CRLF. A bare LF stays inside its line, and a tail without CRLF gets a marker
// appended, so a drop file that misses its last line end can't compare equal. Empty text gives no
// lines.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    // Steps over both bytes of the CRLF. Text ending in CRLF leaves pos at the size, so no empty
    // line is added at the end: "a\r\n\r\n" gives "a" and "", not three lines.
    pos = end + 2;
  }
  return lines;
}

TEST(ListenerOptions, ParsesOrRefuses) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    int port;
    listener::DropType drop;
    // Defaulted so that refused rows can leave it out; it is compared only where ok is true. An
    // accepted "cp437" is kept as the empty string, and no option at all gives "auto".
    std::string charset = "";
  } cases[] = {
      {{}, true, 2323, listener::DropType::kDoor32, "auto"},
      {{"--port", "0"}, true, 0, listener::DropType::kDoor32, "auto"},
      {{"--port", "4000", "--drop", "DOORSYS"}, true, 4000, listener::DropType::kDoorSys, "auto"},
      {{"--drop", "DOOR32"}, true, 2323, listener::DropType::kDoor32, "auto"},
      {{"--port", "65536"}, false, 0, {}},
      {{"--port", "-1"}, false, 0, {}},
      {{"--port", "12ab"}, false, 0, {}},
      {{"--port"}, false, 0, {}},
      {{"--drop", "CHAIN"}, false, 0, {}},
      {{"--bogus", "1"}, false, 0, {}},
      {{"stray"}, false, 0, {}},
      {{"--name", "Two\r\nLines"}, false, 0, {}},
      {{"--config", "../elsewhere.cfg"}, false, 0, {}},
      {{"--nodes", "0"}, false, 0, {}},
      {{"--nodes", "10000"}, true, 2323, listener::DropType::kDoor32, "auto"},
      {{"--nodes", "32768"}, false, 0, {}},
      {{"--per-address", "0"}, true, 2323, listener::DropType::kDoor32, "auto"},
      {{"--per-address", "-1"}, false, 0, {}},
      {{"--per-address", "two"}, false, 0, {}},
      {{"--charset", "utf8"}, true, 2323, listener::DropType::kDoor32, "utf8"},
      {{"--charset", "auto"}, true, 2323, listener::DropType::kDoor32, "auto"},
      {{"--charset", "cp437"}, true, 2323, listener::DropType::kDoor32, ""},
      {{"--charset", "latin1"}, false, 0, {}},
      {{"--port", "off", "--rlogin", "2513"}, true, -1, listener::DropType::kDoor32, "auto"},
      {{"--port", "off"}, false, 0, {}},  // nothing to listen on
      {{"--rlogin", "70000"}, false, 0, {}},
      {{"--listen", "0.0.0.0"}, false, 0, {}},  // the world, unchecked
      {{"--listen", "::", "--allow", "a"}, true, 2323, listener::DropType::kDoor32, "auto"},
      {{"--listen", "::1"}, true, 2323, listener::DropType::kDoor32, "auto"},
      {{"--listen", "bbs.example", "--allow", "a"}, false, 0, {}},
      {{"--check", "--telnet-login"}, true, 2323, listener::DropType::kDoor32, "auto"},
  };
  for (const auto& c : cases) {
    std::ostringstream label;
    for (const auto& a : c.args) label << a << ' ';
    SCOPED_TRACE(label.str());
    // A new Options for each row, so a row sees the defaults (port 2323, DOOR32) and nothing set
    // by the row before.
    listener::Options o;
    // Starts as true so that the check below proves ParseOptions clears it, on refusal as well as
    // on success.
    bool help = true;
    std::string error;
    // A wrong result ends the whole test here, since the fields checked below mean something only
    // after the expected outcome.
    ASSERT_EQ(listener::ParseOptions(c.args, o, &help, &error), c.ok) << error;
    EXPECT_FALSE(help);
    if (c.ok) {
      EXPECT_EQ(o.port, c.port);
      EXPECT_EQ(o.drop, c.drop);
      EXPECT_EQ(o.charset, c.charset);
    } else {
      EXPECT_NE(error, "");
    }
  }
  listener::Options o;
  bool help = false;
  std::string error;
  EXPECT_TRUE(listener::ParseOptions({"--port", "5", "--help"}, o, &help, &error));
  EXPECT_TRUE(help);
  // --version is a flag, never an option that wants a value.
  bool version = false;
  // help is still true from the call before, so the last check shows that this call resets it. The
  // version pointer may be left out, as the other calls do.
  EXPECT_TRUE(listener::ParseOptions({"--version"}, o, &help, &error, &version)) << error;
  EXPECT_TRUE(version);
  EXPECT_FALSE(help);
}

TEST(ListenerDropFiles, Door32NamesTheSocket) {
  listener::Caller c{"Ada Lovelace", "Countess", 50, 45, 3, 7};
  EXPECT_EQ(SplitCrLf(listener::DropFileText(listener::DropType::kDoor32, c)),
            (std::vector<std::string>{"2", "7", "38400", "Vellisten loopback 1.0", "1",
                                      "Ada Lovelace", "Countess", "50", "45", "1", "3"}));
  EXPECT_STREQ(listener::DropFileName(listener::DropType::kDoor32), "DOOR32.SYS");
  EXPECT_STREQ(listener::BbsKeyword(listener::DropType::kDoor32), "DOOR32");
}

TEST(ListenerDropFiles, DoorSysHasTheFieldsTheReaderTakes) {
  listener::Caller c{"Ada Lovelace", "Countess", 50, 45, 3, 7};
  const auto lines = SplitCrLf(listener::DropFileText(listener::DropType::kDoorSys, c));
  ASSERT_EQ(lines.size(), 52u);
  const struct {
    size_t line;
    const char* text;
  } fields[] = {{1, "COM1:"}, {2, "38400"}, {4, "3"},   {10, "Ada Lovelace"},
                {15, "50"},   {19, "45"},   {20, "GR"}, {36, "Countess"}};
  for (const auto& f : fields) EXPECT_EQ(lines[f.line - 1], f.text) << "line " << f.line;
  EXPECT_STREQ(listener::DropFileName(listener::DropType::kDoorSys), "DOOR.SYS");
  EXPECT_STREQ(listener::BbsKeyword(listener::DropType::kDoorSys), "GAP");
}

// The first line is swapped for the keyword and everything after it is kept, including the style
// of line end, so "tribbs\n.\n" keeps its bare LF. When the first line has no end, CRLF is added;
// an empty first line still counts as the type line.
TEST(ListenerConfig, ReplacesTheBbsTypeOnly) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"TRIBBS\r\n.\r\nDemo\r\n", "DOOR32\r\n.\r\nDemo\r\n"},
      {"tribbs\n.\n", "DOOR32\n.\n"},
      {"TRIBBS", "DOOR32\r\n"},
      {"", "DOOR32\r\n"},
      {"\r\n.\r\n", "DOOR32\r\n.\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(listener::WithBbsType(c.in, "DOOR32"), c.out) << c.in;
}

// The directory is the config's second line, ended by CRLF, LF or a lone CR, with backslashes
// turned into slashes. A missing or empty line, a drive letter, a leading slash of either kind and
// a ".." component are refused. Only a whole component counts, so "a..b" passes.
TEST(ListenerConfig, NodeDirectoryStaysInsideTheScratchCopy) {
  const struct {
    std::string config;
    bool ok;
    std::string dir;
  } cases[] = {
      {"T\r\n.\r\nDemo\r\n", true, "."},
      {"T\n.\n", true, "."},
      {"T\rnode1\r", true, "node1"},
      {"T\r\nnodes\\one\r\n", true, "nodes/one"},
      {"T\r\na..b\r\n", true, "a..b"},
      {"T\r\n\r\nDemo\r\n", false, ""},
      {"T\r\n", false, ""},
      {"T", false, ""},
      {"T\r\nC:\\BBS\\NODE1\r\n", false, ""},
      {"T\r\n\\BBS\r\n", false, ""},
      {"T\r\n/tmp\r\n", false, ""},
      {"T\r\n..\r\n", false, ""},
      {"T\r\nnode\\..\\..\\x\r\n", false, ""},
  };
  for (const auto& c : cases) {
    std::string dir;
    EXPECT_EQ(listener::NodeDirectory(c.config, &dir), c.ok) << c.config;
    if (c.ok) {
      EXPECT_EQ(dir, c.dir) << c.config;
    }
  }
}

TEST(ListenerTelnet, AsksForCharacterMode) {
  // Four telnet commands of three bytes each: will echo, will suppress go-ahead, do suppress
  // go-ahead, do window size. The first two stop the client from echoing and sending by line; the
  // last makes it report the size that TelnetLoginParser reads.
  EXPECT_EQ(listener::CharacterModeRequest(), std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfd\x1f"));
}

}  // namespace

TEST(ListenerOptions, TheWebFront) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    // The defaults are what ParseOptions must leave when no web option is given; -1 means no web
    // port, as it does for a telnet port that is off.
    int wsPort = -1;
    std::vector<std::string> origins = {};
    std::string proxy = "";
  } cases[] = {
      {{}, true},
      {{"--ws", "8080"}, true, 8080},
      {{"--ws", "0", "--port", "0"}, true, 0},
      {{"--ws", "8080", "--ws-origin", "https://bbs.example", "--ws-origin", "http://b:81"},
       true, 8080, {"https://bbs.example", "http://b:81"}},
      {{"--ws", "8080", "--ws-proxy", "127.0.0.1"}, true, 8080, {}, "127.0.0.1"},
      {{"--ws", "8080", "--ws-proxy", "::1"}, true, 8080, {}, "::1"},
      // Kept as callers' addresses are written, so that they compare.
      {{"--ws", "8080", "--ws-proxy", "::ffff:127.0.0.1"}, true, 8080, {}, "127.0.0.1"},
      {{"--ws", "8080", "--ws-proxy", "0::1"}, true, 8080, {}, "::1"},
      {{"--ws", "2323"}, false},  // the telnet port's
      {{"--ws", "70000"}, false},
      {{"--ws-origin", "bbs.example"}, false},
      {{"--ws-origin", "https://bbs.example/page"}, false},
      {{"--ws-proxy", "proxy.example"}, false},
  };
  // Repeated origins must add up in the order given. Port 0 for both fronts is accepted, though
  // any other shared number clashes: 0 asks the system for a free port, while "--ws 2323" meets
  // the telnet default.
  for (const auto& c : cases) {
    std::ostringstream label;
    for (const auto& a : c.args) label << a << ' ';
    SCOPED_TRACE(label.str());
    listener::Options o;
    bool help = false;
    std::string error;
    ASSERT_EQ(listener::ParseOptions(c.args, o, &help, &error), c.ok) << error;
    if (!c.ok) continue;
    EXPECT_EQ(o.wsPort, c.wsPort);
    EXPECT_EQ(o.wsOrigins, c.origins);
    EXPECT_EQ(o.wsProxy, c.proxy);
  }
}

namespace {

// A size report carries columns before rows, two bytes each with the high byte first: 00 50 00 18
// is 80 columns and 24 rows, while the table lists rows first. Without a report both stay 0. A
// line may hold 64 characters, and a doubled FFh outside a report is a data byte, refused like any
// other outside ASCII.
TEST(ListenerTelnetLogin, TheLineAndTheWindowSizeAmongTelnetCommands) {
  using Status = listener::TelnetLoginParser::Status;
  // The size is passed because these inputs hold zero bytes; building the string from the pointer
  // alone would stop at the first one, in the middle of the size report.
  const auto bytes = [](const char* text, size_t size) { return std::string(text, size); };
  const struct {
    std::string input;
    Status status;
    std::string line;
    int rows, cols;
  } cases[] = {
      {"[HQ]Ada\r", Status::kDone, "[HQ]Ada", 0, 0},
      // the client's replies and its size first, as telnet clients send them
      {bytes("\xff\xfd\x01\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0[HQ]Ada\r", 23),
       Status::kDone, "[HQ]Ada", 24, 80},
      // a size of 255 columns arrives with its FFh doubled
      {bytes("\xff\xfa\x1f\x00\xff\xff\x00\x32\xff\xf0X\r", 12), Status::kDone, "X", 50, 255},
      {"\n[HQ]Ada\r", Status::kDone, "[HQ]Ada", 0, 0},  // the LF of an earlier line end
      {"[HQ]Ada", Status::kMore, "[HQ]Ada", 0, 0},
      {std::string(64, 'a') + "\r", Status::kDone, std::string(64, 'a'), 0, 0},
      {std::string(65, 'a') + "\r", Status::kBad, "", 0, 0},
      {"[HQ]A\x1b[2Jda\r", Status::kBad, "", 0, 0},
      {"[HQ]A\xe9\r", Status::kBad, "", 0, 0},
      {bytes("A\xff\xff\r", 4), Status::kBad, "", 0, 0},
  };
  for (const auto& c : cases) {
    listener::TelnetLoginParser parser;
    Status status = Status::kMore;
    // Only the status after the last byte is kept, so kBad has to stick: the ESC in the middle of
    // a line must still be reported after the CR. The cast keeps FFh at 255 where plain char is
    // signed.
    for (char b : c.input) status = parser.Feed(static_cast<unsigned char>(b));
    EXPECT_EQ(status, c.status) << c.line;
    // A refused line has no contents to compare. After kMore, Line() already gives the characters
    // so far.
    if (c.status == Status::kBad) continue;
    EXPECT_EQ(parser.Line(), c.line);
    EXPECT_EQ(parser.Rows(), c.rows);
    EXPECT_EQ(parser.Cols(), c.cols);
  }
}

}  // namespace

namespace {

// True only for one fixed path that every node would use. A path with %N or one passed with the
// flag set varies by node, and an empty path names no console.
TEST(ListenerWatch, OnlyAConsolePerNodeIsHandedOn) {
  EXPECT_TRUE(listener::SharedConsole("/dev/pts/7", false));
  EXPECT_FALSE(listener::SharedConsole("/run/bbs/console%N", false));
  EXPECT_FALSE(listener::SharedConsole("/run/bbs/consoles", true));
  EXPECT_FALSE(listener::SharedConsole("", false));
}

TEST(ListenerWatch, StatusAndTheWatchDirectoryOptions) {
  listener::Options o;
  bool help = false;
  std::string error;
  // --status takes no value: were it to swallow the next argument, "/run/w" would be left stray
  // and the parse would fail.
  ASSERT_TRUE(listener::ParseOptions({"--status", "--watch-dir", "/run/w"}, o, &help, &error)) << error;
  EXPECT_TRUE(o.status);
  EXPECT_EQ(o.watchDir, "/run/w");
  listener::Options bad;
  // An empty value is refused just like a missing one, so an empty watchDir can't come from the
  // command line.
  EXPECT_FALSE(listener::ParseOptions({"--watch-dir", ""}, bad, &help, &error));
  EXPECT_FALSE(listener::ParseOptions({"--watch-dir"}, bad, &help, &error));
}

}  // namespace
