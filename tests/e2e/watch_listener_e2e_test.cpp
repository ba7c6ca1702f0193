// SPDX-License-Identifier: BSD-2-Clause
// The listener's nodes with console sockets: two telnet callers on two
// nodes, a sysop's client on each sees its own node only, and the
// listener's status lists both.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <regex>
#include <string>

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
using testsupport::WaitForScreenText;

std::string Rows(const PtyRunner& pty) {
  std::string out;
  for (int y = 1; y <= 25; ++y) out += PictureOf(pty).Row(y) + "\n";
  return out;
}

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
  ASSERT_TRUE(WaitForScreenText(one, "Info Menu (", 5000)) << Rows(one);
  ASSERT_TRUE(WaitForScreenText(two, "Main Menu (", 5000)) << Rows(two);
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
