// SPDX-License-Identifier: BSD-2-Clause
// The console socket's messages and its host side: framing over a stream cut
// anywhere, the rules that end a connection, the socket file's permissions,
// a stale socket replaced and a live one left alone, descriptors handed over.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/fakes.h"
#include "platform/fdcheck.h"
#include "platform/host.h"
#include "platform/watch.h"
#include "platform/watchproto.h"
#include "platform/watchsock.h"
#include "support/scratch_dir.h"

namespace {

namespace w = host::watch;
using testsupport::ScratchDir;

struct Message {
  w::Msg type;
  std::string payload;
};

std::vector<Message> ReadAll(w::Reader& reader) {
  std::vector<Message> out;
  Message m{};
  while (reader.Next(m.type, m.payload)) out.push_back(m);
  return out;
}

TEST(WatchProtocol, MessagesComeOutWholeHoweverTheStreamIsCut) {
  const std::vector<Message> sent = {
      {w::Msg::kAttach, "c\x19\x50"},
      {w::Msg::kKey, std::string("\0\x40", 2)},
      {w::Msg::kStatusAsk, ""},
      {w::Msg::kScreen, std::string(w::kMaxPayload, 'x')},
      {w::Msg::kEnd, "the caller hung up"},
  };
  std::string stream;
  for (const Message& m : sent) stream += w::Frame(m.type, m.payload);
  for (size_t cut : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(4096), stream.size()}) {
    w::Reader reader;
    std::vector<Message> got;
    for (size_t at = 0; at < stream.size(); at += cut) {
      reader.Feed(stream.data() + at, std::min(cut, stream.size() - at));
      for (const Message& m : ReadAll(reader)) got.push_back(m);
    }
    ASSERT_EQ(got.size(), sent.size()) << "cut " << cut;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(got[i].type, sent[i].type) << "cut " << cut << " message " << i;
      EXPECT_EQ(got[i].payload, sent[i].payload) << "cut " << cut << " message " << i;
    }
    EXPECT_FALSE(reader.Broken());
  }
}

TEST(WatchProtocol, AnUnknownTypeOrAnOverlongLengthEndsTheReading) {
  const std::string good = w::Frame(w::Msg::kKey, "a");
  const std::vector<std::string> bad = {
      std::string("\x63\x01\x00" "a", 4),                 // no such type
      std::string("\x10\x01\x41", 3) + std::string(10, 'x'),  // 16641 bytes: over the limit
  };
  for (const std::string& b : bad) {
    w::Reader reader;
    const std::string stream = good + b + good;
    reader.Feed(stream.data(), stream.size());
    EXPECT_EQ(ReadAll(reader).size(), 1u);
    EXPECT_TRUE(reader.Broken());
    reader.Feed(good.data(), good.size());
    EXPECT_TRUE(ReadAll(reader).empty());
  }
  // A sender's payload over the limit is cut, never framed with a length
  // the reader would refuse.
  EXPECT_EQ(w::Frame(w::Msg::kScreen, std::string(w::kMaxPayload + 5, 'y')).size(),
            w::kHeadBytes + w::kMaxPayload);
}

TEST(WatchProtocol, StatusFieldsAreOneLineEachAndFoundByName) {
  const std::string reply = w::StatusField("name", "Ann\r\nmenu=FAKE") + w::StatusField("menu", "MAIN") +
                            w::StatusField("left", "55");
  EXPECT_EQ(w::StatusValue(reply, "name"), "Ann  menu=FAKE");
  EXPECT_EQ(w::StatusValue(reply, "menu"), "MAIN");
  EXPECT_EQ(w::StatusValue(reply, "left"), "55");
  EXPECT_EQ(w::StatusValue(reply, "lef"), "");
  EXPECT_EQ(w::StatusValue(reply, "idle"), "");
}

std::filesystem::perms Mode(const std::string& path) {
  return std::filesystem::symlink_status(path).permissions() & std::filesystem::perms::all;
}

TEST(WatchSocket, ListensPrivatelyAndAcceptsTheSameUser) {
  ScratchDir dir;
  const std::string watch = dir / "watch";
  std::string error;
  const int fd = host::ListenWatchSocket(watch, 3, &error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(Mode(watch), std::filesystem::perms::owner_all);
  EXPECT_EQ(Mode(watch + "/node3.sock"),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  bool allowed = true;
  unsigned uid = 0;
  EXPECT_EQ(host::AcceptWatchPeer(fd, &allowed, &uid), -1);  // nobody there: no wait
  const int client = host::ConnectWatchSocket(watch + "/node3.sock", &error);
  ASSERT_GE(client, 0) << error;
  const int peer = host::AcceptWatchPeer(fd, &allowed, &uid);
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(allowed);
  EXPECT_EQ(uid, unsigned(::geteuid()));

  // A second node of the same number is not let in over the live one.
  EXPECT_EQ(host::ListenWatchSocket(watch, 3, &error), -1);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  for (int d : {peer, client, fd}) ::close(d);
}

TEST(WatchSocket, AStaleSocketIsReplacedAndAnythingElseLeftAlone) {
  ScratchDir dir;
  const std::string watch = dir / "watch";
  std::string error;
  const int first = host::ListenWatchSocket(watch, 1, &error);
  ASSERT_GE(first, 0) << error;
  ::close(first);  // a node that died: its file stays
  const int again = host::ListenWatchSocket(watch, 1, &error);
  EXPECT_GE(again, 0) << error;
  ::close(again);

  dir.Write("watch/node2.sock", "a sysop's file");
  EXPECT_EQ(host::ListenWatchSocket(watch, 2, &error), -1);
  EXPECT_EQ(dir.Read("watch/node2.sock"), "a sysop's file");
  dir.Write("plain", "x");
  EXPECT_EQ(host::ListenWatchSocket(dir / "plain", 1, &error), -1);
  EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
}

TEST(WatchSocket, AClientIsHandedOverTheChannelWithItsRole) {
  int channel[2];
  ASSERT_TRUE(host::MakeChannel(channel));
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_TRUE(host::SendDescriptor(channel[1], pair[0], "c"));
  ::close(pair[0]);
  std::string text;
  const int got = host::ReceiveDescriptor(channel[0], &text);
  ASSERT_GE(got, 0);
  EXPECT_EQ(text, "c");
  EXPECT_EQ(host::ReceiveDescriptor(channel[0], &text), -1);  // nothing more: no wait
  ASSERT_EQ(::write(got, "k", 1), 1);
  char c = 0;
  EXPECT_EQ(::read(pair[1], &c, 1), 1);
  EXPECT_EQ(c, 'k');
  for (int d : {got, pair[1], channel[0], channel[1]}) ::close(d);
}

// The messages a client has been sent so far, without waiting for more.
std::vector<Message> Arrived(int fd, w::Reader& reader) {
  char buffer[65536];
  bool failed = false;
  for (long n; (n = host::ReadSome(fd, buffer, sizeof buffer, &failed)) > 0;) reader.Feed(buffer, size_t(n));
  return ReadAll(reader);
}

bool HasPicture(const std::vector<Message>& messages) {
  for (const Message& m : messages)
    if (m.type == w::Msg::kScreen && !m.payload.empty()) return true;
  return false;
}

// The door's wait draws, then looks at the keys, then sleeps, for up to a
// minute at a menu. A client whose attach or new size is read at that look
// is drawn whole there and then, not after the sleep.
TEST(WatchConsole, AClientIsDrawnAsSoonAsItsAttachOrSizeIsRead) {
  ScratchDir dir;
  testsupport::ScopedEnv watchDir("VELMORA_WATCH_DIR", dir.Path());
  host::FakeHost fake;
  host::Host& h = host::TheHost();
  for (uint8_t c : std::string("Main Menu")) h.screen.Write(c);
  host::StartWatch(4, {});
  ASSERT_TRUE(host::WatchActive());
  std::string error;
  const int client = host::ConnectWatchSocket(host::WatchSocketPath(dir.Path(), 4), &error);
  ASSERT_GE(client, 0) << error;
  h.keyboard->KeyWaiting();  // the connection is taken
  w::Reader reader;
  const struct {
    const char* what;
    std::string message;
  } steps[] = {
      {"attach", w::Frame(w::Msg::kAttach, "wP")},
      {"new size", w::Frame(w::Msg::kSize, "d")},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(host::WriteAll(client, step.message));
    h.renderer->Flush(h.screen);  // the wait's flush comes before the message is read
    EXPECT_FALSE(h.keyboard->KeyWaiting());
    std::vector<bool> ready;
    host::WaitReadable({client}, 2000, &ready);
    EXPECT_TRUE(HasPicture(Arrived(client, reader)));
  }
  host::WatchEnd(0, "the test is over");
  std::vector<bool> ready;
  host::WaitReadable({client}, 2000, &ready);
  const std::vector<Message> last = Arrived(client, reader);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back().type, w::Msg::kEnd);
  ::close(client);
}

}  // namespace

namespace {

TEST(ConsoleTerminal, OnePerNodeFromAPatternOrADirectory) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "consoles");
  struct Case {
    std::string value, node, terminal;
  };
  const Case cases[] = {
      {"/dev/pts/7", "3", "/dev/pts/7"},                     // one terminal, as before
      {"/dev/pts/7", "", "/dev/pts/7"},
      {"/run/bbs/node%N.tty", "3", "/run/bbs/node3.tty"},
      {"/run/%N/%N", "12", "/run/12/12"},
      {"/run/bbs/node%N.tty", "", ""},                       // no number: no shared terminal
      {"/run/bbs/node%N.tty", "../x", ""},
      {dir / "consoles", "2", dir / "consoles/node2"},
      {dir / "consoles", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::ConsoleTerminalFor(c.value, c.node), c.terminal) << c.value << " node " << c.node;
}

}  // namespace
