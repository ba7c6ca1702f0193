// SPDX-License-Identifier: BSD-2-Clause
// velwatch's arguments, the socket a target names, and the list's lines.
#include "velwatch.h"

#include <gtest/gtest.h>

#include "platform/watchproto.h"

namespace {

using velwatch::Options;

// Pins down three text steps of velwatch without opening a socket: arguments become an Options, a
// target becomes a socket path, and a node's status reply becomes one line of the list. The tests
// share no state and compare exact results, so a change of wording or column width in a list line
// fails here.
TEST(Velwatch, Arguments) {
  struct Case {
    std::vector<std::string> args;
    bool ok, list, watchOnly;
    std::string dir, target;
  };
  // In the rows expected to fail, the values after the first false are only fillers and are not
  // compared.
  const Case cases[] = {
      {{"3"}, true, false, false, "", "3"},
      {{"--watch", "/run/w/node3.sock"}, true, false, true, "", "/run/w/node3.sock"},
      {{"--list", "--dir", "/run/w"}, true, true, false, "/run/w", ""},
      {{"--dir", "/run/w", "2"}, true, false, false, "/run/w", "2"},
      {{}, false, false, false, "", ""},
      {{"--list", "3"}, false, false, false, "", ""},
      {{"--list", "--watch"}, false, false, false, "", ""},
      {{"1", "2"}, false, false, false, "", ""},
      {{"--dir"}, false, false, false, "", ""},
      {{"--bogus", "1"}, false, false, false, "", ""},
  };
  for (const Case& c : cases) {
    Options o;
    const bool ok = velwatch::ParseArguments(c.args, o);
    std::string shown;
    // The joined arguments label a failure, since all rows run inside one test.
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(ok, c.ok) << shown;
    // Options are compared only after a parse that succeeded and was meant to; what a refused
    // parse leaves in them is not pinned down.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(o.list, c.list) << shown;
    EXPECT_EQ(o.watchOnly, c.watchOnly) << shown;
    EXPECT_EQ(o.dir, c.dir) << shown;
    EXPECT_EQ(o.target, c.target) << shown;
  }
}

TEST(Velwatch, TheSocketATargetNames) {
  EXPECT_EQ(velwatch::SocketFor("3", "/run/w"), "/run/w/node3.sock");
  EXPECT_EQ(velwatch::SocketFor("./node3.sock", ""), "./node3.sock");
  EXPECT_EQ(velwatch::SocketFor("3", ""), "");     // a number needs the directory
  EXPECT_EQ(velwatch::SocketFor("x3", "/run/w"), "");
  // Six digits are refused even though the directory is given, so a node number has a bounded
  // length.
  EXPECT_EQ(velwatch::SocketFor("123456", "/run/w"), "");
}

TEST(Velwatch, ListLines) {
  using host::watch::StatusField;
  const std::string reply = StatusField("node", "2") + StatusField("name", "Bob\x1b[2JCaller") +
                            StatusField("menu", "GAMES") + StatusField("left", "-3") +
                            StatusField("idle", "75") + StatusField("line", "fd,telnet") +
                            StatusField("paging", "yes") + StatusField("controlled", "no") +
                            StatusField("watchers", "2");
  const std::string line = velwatch::ListLine("node2.sock", reply);
  // A caller's name cannot drive the sysop's terminal.
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  // The idle value 75 comes out as 1:15 (60 + 15), the negative time left keeps its sign, and
  // "controlled" set to no adds nothing to the line.
  EXPECT_EQ(line,
            "2     Bob?[2JCaller              GAMES       -3  1:15  fd,telnet        PAGING 2 watching\n");
  // An empty reply still gives a line, with the node number taken from the socket's file name.
  EXPECT_EQ(velwatch::ListLine("node12.sock", ""),
            "12    (no answer: a door of the menus may be running)\n");
  EXPECT_EQ(velwatch::ListHeading().find("NODE  CALLER"), 0u);
}

}  // namespace
