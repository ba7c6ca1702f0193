// SPDX-License-Identifier: BSD-2-Clause
#include "doubles/fakes.h"
#include "platform/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/host.h"
#include "platform/screen.h"
#include "platform/telnet.h"

namespace {

using namespace std::string_literals;

std::string Decode(host::TelnetCodec& codec, const std::string& in) {
  std::string out;
  codec.Decode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
  return out;
}

TEST(Telnet, InputLosesCommandsAndKeepsData) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // one string per read
    std::string data;
  } cases[] = {
      {"plain", {"hello"}, "hello"},
      {"IAC IAC",
       {"a\xff\xff"
        "b"},
       "a\xff"
       "b"},
      {"negotiations", {"\xff\xfb\x01x\xff\xfd\x03y\xff\xfc\x18\xff\xfe\x1fz"}, "xyz"},
      {"two-byte commands",
       {"a\xff\xf1"
        "b\xff\xf9"
        "c"},
       "abc"},
      {"subnegotiation",
       {"a\xff\xfa\x18\x00xterm\xff\xf0"
        "b"s},
       "ab"},
      {"IAC IAC inside a subnegotiation",
       {"\xff\xfa\x18\xff\xff\xff\xf0"
        "k"},
       "k"},
      {"lone IAC at the end of a read",
       {"a\xff",
        "\xff"
        "b"},
       "a\xff"
       "b"},
      {"negotiation split",
       {"a\xff", "\xfb",
        "\x01"
        "b"},
       "ab"},
      {"subnegotiation split",
       {"\xff\xfa\x1f", "\x00\x50"s, "\xff",
        "\xf0"
        "ok"},
       "ok"},
      {"CR NUL is CR", {"x\r\0y"s}, "x\ry"},
      {"CR LF stays", {"x\r\ny"}, "x\r\ny"},
      {"CR NUL split", {"x\r", std::string(1, '\0') + "y"}, "x\ry"},
      {"NUL alone stays", {std::string("a\0b", 3)}, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    host::TelnetCodec codec;
    std::string got;
    for (const std::string& r : c.reads) got += Decode(codec, r);
    EXPECT_EQ(host::FakeLine::Escaped(got), host::FakeLine::Escaped(c.data)) << c.name;
  }
}

// The window size a telnet client reports (at the start and on every
// resize), taken out of the data like any subnegotiation.
TEST(Telnet, NawsGivesTheCallersRows) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    int rows;
  } cases[] = {
      {"80x24", {"\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s}, 24},
      {"split at every step", {"\xff"s, "\xfa\x1f\x00"s, "\x50\x00"s, "\x32\xff"s, "\xf0"s}, 50},
      {"a resize replaces the size",
       {"\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s, "\xff\xfa\x1f\x00\x50\x00\x2b\xff\xf0"s}, 43},
      {"255 rows, doubled as IAC IAC", {"\xff\xfa\x1f\x00\x50\x00\xff\xff\xff\xf0"s}, 255},
      {"a height above 255", {"\xff\xfa\x1f\x00\x50\x01\x00\xff\xf0"s}, 256},
      {"a height of 0 says nothing", {"\xff\xfa\x1f\x00\x50\x00\x00\xff\xf0"s}, 0},
      {"too short", {"\xff\xfa\x1f\x00\x50\x00\xff\xf0"s}, 0},
      {"too long", {"\xff\xfa\x1f\x00\x50\x00\x18\x00\xff\xf0"s}, 0},
      {"another option", {"\xff\xfa\x18\x00\x50\x00\x18\xff\xf0"s}, 0},
      {"broken off by another command", {"\xff\xfa\x1f\x00\x50\x00\x18\xff\xf1"s}, 0},
  };
  for (const Case& c : cases) {
    host::TelnetCodec codec;
    std::string got;
    for (const std::string& r : c.reads) got += Decode(codec, r);
    got += Decode(codec, "k");
    EXPECT_EQ(codec.Rows(), c.rows) << c.name;
    EXPECT_EQ(got, "k") << c.name;
  }
}

// A terminal-type name of a megabyte (of x, the EXIT key) in reads of any
// size: none of it becomes a key, and what follows its IAC SE is data.
TEST(Telnet, AnOverlongSubnegotiationIsDiscardedUpToItsEnd) {
  host::TelnetCodec codec;
  std::string out = Decode(codec, "\xff\xfa\x18\x00");
  const std::string name(1 << 20, 'x');
  for (size_t at = 0; at < name.size(); at += 65536) out += Decode(codec, name.substr(at, 65536));
  out += Decode(codec, "\xff\xff\xff");  // an FFh in it, then the IAC of its end
  out += Decode(codec, "\xf0" "after");
  EXPECT_EQ(out, "after");

  std::string flood;
  for (int i = 0; i < 100000; ++i) flood += "\xff\xff";
  std::string decoded = Decode(codec, flood);
  EXPECT_EQ(decoded, std::string(100000, '\xff'));
}

TEST(Telnet, OutputDoublesEveryFF) {
  const uint8_t art[] = {'A', 0xFF, 0xFF, 'B', 0xFE};
  EXPECT_EQ(host::TelnetCodec::Encode(art, sizeof art),
            "A\xff\xff\xff\xff"
            "B\xfe");
  EXPECT_EQ(host::TelnetCodec::Encode(art, 0), "");
}

// The telnet line over a device that takes at most three bytes a write:
// what reaches the caller is every FFh doubled, whole, in order, whether a
// write holds none, some or only FFh bytes.
TEST(Telnet, LineDoublesEveryFFThroughShortWrites) {
  struct Trickle : host::FakeLine {
    size_t Write(const uint8_t* data, size_t n) override {
      return host::FakeLine::Write(data, std::min<size_t>(n, 3));
    }
  };
  const std::string writes[] = {"plain text, no FFh", "\xff", "A\xff\xff" "B", "\xffstart",
                                "end\xff", std::string(64, '\xff'), "", "tail"};
  auto owned = std::make_unique<Trickle>();
  Trickle* inner = owned.get();
  auto line = host::MakeTelnetLine(std::move(owned));
  std::string expected;
  for (const std::string& w : writes) {
    const auto* data = reinterpret_cast<const uint8_t*>(w.data());
    expected += host::TelnetCodec::Encode(data, w.size());
    size_t at = 0;
    for (int guard = 0; at < w.size() && guard < 1000; ++guard) at += line->Write(data + at, w.size() - at);
    ASSERT_EQ(at, w.size()) << w;
  }
  for (int guard = 0; guard < 1000 && !line->TransmitterReady(); ++guard) {
  }
  EXPECT_EQ(inner->sent, expected);
  EXPECT_EQ(expected.size(), 170u);  // the reference itself doubled each FFh
}

// A socket pair: one end the door's line, the other the caller.
class SocketLine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  std::string LineName(const char* suffix = "") { return "fd:" + std::to_string(fds[0]) + suffix; }
  void CallerSends(const std::string& s) {
    ASSERT_EQ(::write(fds[1], s.data(), s.size()), ssize_t(s.size()));
  }
  std::string CallerGets() {
    std::string out;
    char buf[4096];
    struct pollfd p {
      fds[1], POLLIN, 0
    };
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t r = ::read(fds[1], buf, sizeof buf);
      if (r <= 0) break;
      out.append(buf, size_t(r));
    }
    return out;
  }
  static std::string ReadAll(host::LineDevice& line) {
    std::string out;
    uint8_t buf[256];
    size_t n;
    while ((n = line.Read(buf, sizeof buf)) > 0) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }
  void CloseCaller() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST_F(SocketLine, CarriesBytesAndSeesTheCallerGo) {
  std::string err;
  auto line = host::OpenLine(LineName(), &err);
  ASSERT_TRUE(line) << err;
  EXPECT_FALSE(line->IsStdio());
  EXPECT_EQ(line->PollFd(), fds[0]);
  const uint8_t hello[] = {'h', 'i', 0xFF};
  EXPECT_EQ(line->Write(hello, 3), 3u);
  EXPECT_EQ(CallerGets(), "hi\xff");  // raw: no doubling
  uint8_t buf[16];
  EXPECT_EQ(line->Read(buf, sizeof buf), 0u);  // nothing yet, no blocking
  CallerSends(
      "\xff\xfb\x01"
      "k");
  EXPECT_EQ(ReadAll(*line),
            "\xff\xfb\x01"
            "k");
  EXPECT_TRUE(line->Carrier());
  EXPECT_TRUE(line->Cts());
  EXPECT_TRUE(line->TransmitterReady());

  CallerSends("last");
  CloseCaller();
  EXPECT_TRUE(line->Carrier());  // what came before the end is still read
  EXPECT_EQ(ReadAll(*line), "last");
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(line->PollFd(), -1);         // out of the wait, so it cannot spin on it
  EXPECT_EQ(line->Write(hello, 3), 3u);  // a dead line swallows output
  EXPECT_TRUE(line->TransmitterReady());
}

TEST_F(SocketLine, ADescriptorThatIsStandardInputCountsAsStdio) {
  int savedIn = ::dup(0);
  ::dup2(fds[0], 0);
  std::string err;
  auto onStdin = host::OpenLine("fd:0", &err);
  auto sameFile = host::OpenLine(LineName(), &err);
  bool a = onStdin && onStdin->IsStdio(), b = sameFile && sameFile->IsStdio();
  onStdin.reset();
  sameFile.reset();
  ::dup2(savedIn, 0);
  ::close(savedIn);
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
}

TEST_F(SocketLine, DroppingDtrShutsTheConnection) {
  std::string err;
  auto line = host::OpenLine(LineName(",raw"), &err);
  ASSERT_TRUE(line) << err;
  line->SetDtr(true);
  EXPECT_TRUE(line->Carrier());
  line->SetDtr(false);
  EXPECT_FALSE(line->Carrier());
  char b;
  EXPECT_EQ(::read(fds[1], &b, 1), 0);  // the caller sees the end
  line->SetDivisor(48);                 // harmless on a socket
  line->SetLineControl(0x03);
}

TEST_F(SocketLine, TelnetWrapsAnyLine) {
  std::string err;
  auto line = host::OpenLine(LineName(",TELNET"), &err);
  ASSERT_TRUE(line) << err;
  CallerSends(
      "\xff\xfd\x01"
      "a\xff\xff");
  CallerSends("\xff");
  EXPECT_EQ(ReadAll(*line), "a\xff");
  CallerSends(
      "\xfa\x1f\x00\x50\x00\x19\xff\xf0"
      "b\r"s);
  CallerSends(std::string(1, '\0'));
  EXPECT_EQ(ReadAll(*line), "b\r");
  const uint8_t art[] = {0xDB, 0xFF, 'x'};
  EXPECT_EQ(line->Write(art, 3), 3u);
  EXPECT_EQ(CallerGets(),
            "\xdb\xff\xff"
            "x");
}

TEST_F(SocketLine, PollWaiterWakesOnceForTheEnd) {
  std::string err;
  auto line = host::OpenLine(LineName(), &err);
  ASSERT_TRUE(line) << err;
  host::Host& h = host::TheHost();
  host::Host saved = h;
  h.keyboard = nullptr;
  h.renderer = nullptr;
  h.line = line.get();
  host::PollWaiter waiter;
  CallerSends("z");
  waiter.Wait(-1);
  EXPECT_EQ(ReadAll(*line), "z");
  CloseCaller();
  waiter.Wait(-1);  // wakes for the end
  ReadAll(*line);
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(line->PollFd(), -1);
  waiter.WaitWritable(5);
  h = saved;
}

// The character-set words: CP437 bytes above 7Fh go out as UTF-8 (controls
// stay controls) and UTF-8 typed comes in as CP437, also when a character is
// split across reads or under telnet.
TEST_F(SocketLine, Utf8WordsConvertBothWays) {
  for (const char* words : {",utf8", ",telnet,utf8", ",UTF8,telnet"}) {
    SCOPED_TRACE(words);
    std::string err;
    auto line = host::OpenLine(LineName(words), &err);
    ASSERT_TRUE(line) << err;
    EXPECT_EQ(line->Charset(), host::LineCharset::kUtf8);
    const uint8_t art[] = {0xC9, 0xCD, 0xBB, '\r', '\n', 0x1B, '[', 'm', 0x07, 0x7F, 0xFF, 0x01};
    EXPECT_EQ(line->Write(art, sizeof art), sizeof art);
    EXPECT_EQ(CallerGets(), "\u2554\u2550\u2557\r\n\x1b[m\x07\x7f\u00a0\x01");
    // A shorter write after it sends its own bytes alone.
    EXPECT_EQ(line->Write(art + 3, 2), 2u);
    EXPECT_EQ(CallerGets(), "\r\n");
    CallerSends("caf\xc3");
    EXPECT_EQ(ReadAll(*line), "caf");
    CallerSends("\xa9 \xe2\x95");
    EXPECT_EQ(ReadAll(*line), "\x82 ");
    CallerSends("\x90!");
    EXPECT_EQ(ReadAll(*line), "\xcd!");
    // The euro sign, an emoji and a broken sequence have no CP437 byte.
    CallerSends("\xe2\x82\xac\xf0\x9f\x98\x80\xc3x\x80y");
    EXPECT_EQ(ReadAll(*line), "xy");
  }
}

// The encoder against the glyph table byte by byte, over ASCII runs (with
// controls) of every length and alignment between the bytes above 7Fh,
// some longer than its blocks, appended to what the buffer already holds.
TEST(Charset, EncoderSendsEachByteAsTheGlyphTableSays) {
  std::mt19937 random(437);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (int piece = int(random() % 8); piece > 0; --piece) {
      for (size_t n = random() % (random() % 4 == 0 ? 100 : 20); n > 0; --n)
        bytes += char(random() % 0x80);
      for (int high = int(random() % 4); high > 0; --high) bytes += char(0x7F + random() % 0x81);
    }
    std::string expected = "kept";
    for (char c : bytes)
      expected += uint8_t(c) < 0x80 ? std::string(1, c) : host::Cp437ToUtf8(uint8_t(c));
    std::string out = "kept";
    host::AppendCp437AsUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
    ASSERT_EQ(out, expected) << bytes;
  }
}

// A line that takes at most `room` bytes a write, as a full socket does.
class NarrowLine : public host::FakeLine {
 public:
  size_t Write(const uint8_t* data, size_t n) override {
    offered += n;
    return FakeLine::Write(data, std::min(n, room));
  }
  size_t room = 4;
  size_t offered = 0;  // bytes handed to Write, taken or not
};

std::unique_ptr<host::LineDevice> Recoding(bool telnet, std::unique_ptr<host::LineDevice> inner) {
  return telnet ? host::MakeTelnetLine(std::move(inner))
                : host::MakeCharsetLine(std::move(inner), host::LineCharset::kUtf8);
}

std::string Encoded(bool telnet, const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  return telnet ? host::TelnetCodec::Encode(data, bytes.size())
                : host::EncodeCp437AsUtf8(data, bytes.size());
}

// Writes `n` bytes from `data` on until the line has taken them all, as the
// sender does; the count it took.
size_t WriteAll(host::LineDevice& line, const uint8_t* data, size_t n) {
  size_t taken = 0;
  for (int writes = 0; taken < n && writes < 100000; ++writes)
    taken += line.Write(data + taken, n - taken);
  line.TransmitterReady();  // a cut character's rest
  return taken;
}

// A recoding line over a device that takes only part of a write: it counts
// as taken only what reached the device (with a character cut short, whose
// rest goes first next time), so a sender writing on until all is taken
// gets every byte out, in order, none held back for a later write.
TEST(CodecLines, APartWriteTakesOnlyWhatWentOut) {
  const std::string art = "\xc9\xcd\xbb plain \xff\xff\xb0\r\n\xdb";
  struct Case {
    const char* name;
    bool telnet;
    std::string wire;
  } cases[] = {
      {"utf8", false,
       host::EncodeCp437AsUtf8(reinterpret_cast<const uint8_t*>(art.data()), art.size())},
      {"telnet", true, "\xc9\xcd\xbb plain \xff\xff\xff\xff\xb0\r\n\xdb"},
  };
  for (const Case& c : cases) {
    for (size_t room : {size_t(1), size_t(2), size_t(4), size_t(5), size_t(1000)}) {
      SCOPED_TRACE(std::string(c.name) + " room " + std::to_string(room));
      auto narrow = std::make_unique<NarrowLine>();
      NarrowLine& device = *narrow;
      device.room = room;
      auto line = Recoding(c.telnet, std::move(narrow));
      const auto* data = reinterpret_cast<const uint8_t*>(art.data());
      size_t taken = 0;
      for (int writes = 0; taken < art.size() && writes < 100; ++writes) {
        const size_t took = line->Write(data + taken, art.size() - taken);
        ASSERT_LE(took, art.size() - taken);
        taken += took;
      }
      EXPECT_EQ(taken, art.size());
      // All but at most the rest of one cut character is out already.
      EXPECT_GE(device.sent.size() + 2, c.wire.size());
      line->TransmitterReady();  // and that goes before anything else
      EXPECT_EQ(host::FakeLine::Escaped(device.sent), host::FakeLine::Escaped(c.wire));
    }
  }
}

// A screen far larger than one write, to a caller who takes 1 KiB a write:
// every write after a short one is handed no more than a bounded piece, not
// the whole rest of the screen encoded again, and the caller gets it all.
TEST(CodecLines, ASlowCallersScreenCostsABoundedPieceAWrite) {
  std::string art;
  while (art.size() < 256 * 1024)
    art += "\x1b[1;33m\xc9\xcd\xcd\xbb \xb0\xb1\xb2\xdb\xff Velmora\r\n";
  for (const bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "utf8");
    auto narrow = std::make_unique<NarrowLine>();
    NarrowLine& device = *narrow;
    device.room = 1024;
    auto line = Recoding(telnet, std::move(narrow));
    const auto* data = reinterpret_cast<const uint8_t*>(art.data());
    ASSERT_EQ(WriteAll(*line, data, art.size()), art.size());
    const std::string wire = Encoded(telnet, art);
    EXPECT_EQ(device.sent, wire);
    // Encoding the whole rest again each write hands it well over a
    // hundred times the screen.
    EXPECT_LT(device.offered, 64 * wire.size());
  }
}

// A sender that gives up midway (the session ending) and later writes other
// bytes from the same buffer, even at the very place and length of the rest
// it gave up on, sends those bytes, never what the line encoded before.
TEST(CodecLines, ARunGivenUpLeavesNothingStaleForTheNext) {
  const std::string first = "\xc9\xcd\xbb first \xff\xb0 screen \xdb\xdb";
  const std::string second = "\xb2\xb2 other \xff\xff text, same";
  ASSERT_EQ(first.size(), second.size());
  for (const bool telnet : {false, true}) {
    for (const size_t room : {size_t(1), size_t(5), size_t(8)}) {
      SCOPED_TRACE(std::string(telnet ? "telnet" : "utf8") + " room " + std::to_string(room));
      auto narrow = std::make_unique<NarrowLine>();
      NarrowLine& device = *narrow;
      device.room = room;
      auto line = Recoding(telnet, std::move(narrow));
      std::string buffer = first;
      const auto* data = reinterpret_cast<const uint8_t*>(buffer.data());
      const size_t took = line->Write(data, buffer.size());
      ASSERT_LT(took, buffer.size());
      line->TransmitterReady();  // the rest of a character cut short
      std::string expected = Encoded(telnet, first.substr(0, took));
      EXPECT_EQ(device.sent, expected);
      // Given up; the buffer then holds a new run: once its rest at the
      // place given up on, then all of it from the start.
      std::copy(second.begin(), second.end(), buffer.begin());
      ASSERT_EQ(WriteAll(*line, data + took, buffer.size() - took), buffer.size() - took);
      expected += Encoded(telnet, second.substr(took));
      ASSERT_EQ(WriteAll(*line, data, buffer.size()), buffer.size());
      expected += Encoded(telnet, second);
      EXPECT_EQ(host::FakeLine::Escaped(device.sent), host::FakeLine::Escaped(expected));
      EXPECT_FALSE(line->HoldsOutput());
    }
  }
}

TEST_F(SocketLine, AutoPassesBytesUntilSettled) {
  std::string err;
  auto line = host::OpenLine(LineName(",telnet,auto"), &err);
  ASSERT_TRUE(line) << err;
  EXPECT_EQ(line->Charset(), host::LineCharset::kAuto);
  const uint8_t box[] = {0xCD};
  line->Write(box, 1);
  EXPECT_EQ(CallerGets(), "\xcd");
  CallerSends("\xc3\xa9");
  EXPECT_EQ(ReadAll(*line), "\xc3\xa9");
  line->SetCharset(host::LineCharset::kUtf8);
  line->Write(box, 1);
  EXPECT_EQ(CallerGets(), "\u2550");
  CallerSends("\xc3\xa9");
  EXPECT_EQ(ReadAll(*line), "\x82");
}

TEST_F(SocketLine, LineWordsThatContradictOrAreUnknownAreRefused) {
  const struct {
    const char* suffix;
    const char* error;
  } cases[] = {
      {",utf8,cp437", "two character sets"},
      {",bogus,utf8", "unknown line option 'bogus'"},
      {",utf8,bogus", "unknown line option 'bogus'"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(host::OpenLine(LineName(c.suffix), &err), nullptr) << c.suffix;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.suffix << ": " << err;
  }
}

TEST_F(SocketLine, Cp437WordKeepsBytesAsTheyAre) {
  std::string err;
  auto line = host::OpenLine(LineName(",cp437"), &err);
  ASSERT_TRUE(line) << err;
  EXPECT_EQ(line->Charset(), host::LineCharset::kCp437);
  const uint8_t box[] = {0xCD, 0xFF};
  line->Write(box, 2);
  EXPECT_EQ(CallerGets(), "\xcd\xff");
}

TEST(OpenLine, RefusesWhatIsNoLine) {
  char file[] = "/tmp/velmora-line-XXXXXX";
  int regular = ::mkstemp(file);
  ASSERT_GE(regular, 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::string lineNames[] = {
      "",
      "fd:",
      "fd:abc",
      "fd:-1",
      "fd:99999",
      "fd:" + std::to_string(regular),
      "fd:" + std::to_string(pipeFds[0]),
      "/nonexistent/ttyS9",
      "/dev/null",
      "/dev/null,bogus",
  };
  for (const std::string& s : lineNames) {
    std::string err;
    EXPECT_EQ(host::OpenLine(s, &err), nullptr) << s;
    EXPECT_FALSE(err.empty()) << s;
  }
  ::close(regular);
  ::unlink(file);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// A BBS that offers the caller by a connection back: it listens on a
// loopback port and the door connects to it at start-up.
class TcpLine : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  void TearDown() override {
    for (int fd : {listener_, bbs_})
      if (fd >= 0) ::close(fd);
  }
  // A port on which nothing listens: the one just given up.
  static int FreedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }
  int listener_ = -1, bbs_ = -1, port_ = 0;
};

TEST_F(TcpLine, ConnectsAtOpeningAndIsASocketLine) {
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    std::string err;
    auto line = host::OpenLine("tcp:" + host + ":" + std::to_string(port_) + ",telnet", &err);
    ASSERT_TRUE(line) << host << ": " << err;
    bbs_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(bbs_, 0);
    EXPECT_FALSE(line->IsStdio());
    EXPECT_TRUE(line->Carrier());
    const uint8_t ff[] = {0xFF};
    EXPECT_EQ(line->Write(ff, 1), 1u);
    char got[4] = {};
    EXPECT_EQ(::read(bbs_, got, sizeof got), 2);  // telnet: FF doubled
    EXPECT_EQ(std::string(got, 2), "\xff\xff");
    ASSERT_EQ(::write(bbs_, "k", 1), 1);
    struct pollfd p {
      line->PollFd(), POLLIN, 0
    };
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    uint8_t buf[8];
    EXPECT_EQ(line->Read(buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], 'k');
    ::close(bbs_);  // the caller hangs up
    bbs_ = -1;
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    line->Read(buf, sizeof buf);
    EXPECT_FALSE(line->Carrier()) << host;
  }
}

TEST_F(TcpLine, RefusedOrMalformedIsAClearError) {
  struct Case {
    std::string lineName;
    const char* error;
  };
  const Case cases[] = {
      {"tcp:127.0.0.1:" + std::to_string(FreedPort()), "refused"},
      {"tcp:127.0.0.1", "names no host and port"},
      {"tcp::4567", "names no host and port"},
      {"tcp:127.0.0.1:0", "names no host and port"},
      {"tcp:127.0.0.1:65536", "names no host and port"},
      {"tcp:127.0.0.1:45x", "names no host and port"},
      {"tcp:no-such-host.invalid:4567", "cannot find host no-such-host.invalid"},
      {"tcp:127.0.0.1:4567,bogus", "unknown line option 'bogus'"},
      {"tcp:127.0.0.1:4567,telnet,utf8,raw", "too many words in 'tcp:127.0.0.1:4567,telnet,utf8,raw'"},
      {"fd:3,raw,telnet,CP437", "too many words"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(host::OpenLine(c.lineName, &err), nullptr) << c.lineName;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.lineName << ": " << err;
  }
}

// A BBS that listens but never takes the connection: its queue full, the
// connect is not answered and the opening gives up with its own message.
TEST(TcpLineWait, NoConnectionInTimeIsAClearError) {
  const int bbs = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bbs, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bbs, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(bbs, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(bbs, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> queued;
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    queued.push_back(fd);
  }
  const std::string hostPort = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::string err;
  EXPECT_EQ(host::OpenLine("tcp:" + hostPort + ",telnet", &err), nullptr);
  EXPECT_EQ(err, "no connection to " + hostPort + " within 5 seconds");
  for (int fd : queued) ::close(fd);
  ::close(bbs);
}

// A pseudo-terminal pair: the door opens the slave by its path, the test
// is the caller on the master.
class PtyLine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0); }
  void TearDown() override {
    if (master >= 0) ::close(master);
    ::close(slave);
  }
  std::string MasterGets() {
    std::string out;
    char buf[256];
    struct pollfd p {
      master, POLLIN, 0
    };
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t r = ::read(master, buf, sizeof buf);
      if (r <= 0) break;
      out.append(buf, size_t(r));
    }
    return out;
  }
  int master = -1, slave = -1;
  char name[256];
};

TEST_F(PtyLine, RawBytesBothWaysAndTheLineSettings) {
  std::string err;
  auto line = host::OpenLine(name, &err);
  ASSERT_TRUE(line) << err;
  ASSERT_EQ(::write(master, "a\r\n\x03\x13", 5), 5);
  uint8_t buf[16];
  struct pollfd p {
    line->PollFd(), POLLIN, 0
  };
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  size_t n = line->Read(buf, sizeof buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "a\r\n\x03\x13");  // no translation
  const uint8_t out[] = {'x', '\n', 0xFF};
  EXPECT_EQ(line->Write(out, 3), 3u);
  EXPECT_EQ(MasterGets(), "x\n\xff");
  EXPECT_TRUE(line->Carrier());
  EXPECT_TRUE(line->Cts());

  // A pseudo-terminal keeps the rate and stop bits it is given (it forces
  // 8 data bits without parity whatever is asked).
  line->SetDivisor(48);
  line->SetLineControl(0x03);
  struct termios t;
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B2400));
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  line->SetLineControl(0x0E);
  line->SetDivisor(1);
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
}

TEST(LineSettings, FromTheUartValues) {
  struct Case {
    uint8_t lcr;
    int dataBits;
    char parity;
    int stopBits;
  } formats[] = {
      {0x03, 8, 'N', 1}, {0x1A, 7, 'E', 1}, {0x0E, 7, 'O', 2}, {0x00, 5, 'N', 1}, {0x1F, 8, 'E', 2},
  };
  for (const Case& c : formats) {
    host::LineFormat f = host::LineFormatFor(c.lcr);
    EXPECT_EQ(f.dataBits, c.dataBits) << int(c.lcr);
    EXPECT_EQ(f.parity, c.parity) << int(c.lcr);
    EXPECT_EQ(f.stopBits, c.stopBits) << int(c.lcr);
  }
  struct Rate {
    uint16_t divisor;
    int bps;
  } rates[] = {
      {1, 115200}, {2, 57600}, {3, 38400}, {6, 19200}, {12, 9600},
      {48, 2400},  {384, 300}, {8, 9600},  {0, 0},     {65535, 50},
  };
  for (const Rate& r : rates) EXPECT_EQ(host::LineRateFor(r.divisor), r.bps) << r.divisor;
}

TEST_F(PtyLine, CallerHangingUpIsCarrierLoss) {
  std::string err;
  auto line = host::OpenLine(name, &err);
  ASSERT_TRUE(line) << err;
  EXPECT_TRUE(line->Carrier());
  ::close(master);
  master = -1;
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(line->PollFd(), -1);
}

TEST_F(PtyLine, DroppingDtrClosesALineWithoutModem) {
  std::string err;
  auto line =
      host::OpenLine("fd:" + std::to_string(master) + ",raw", &err);  // the other side works too
  ASSERT_TRUE(line) << err;
  std::string sname = name;
  ::close(slave);
  slave = ::open(sname.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(line->Carrier());
  line->SetDtr(false);
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(line->PollFd(), -1);
}

TEST(StdioLine, CallerOnStandardInputAndOutput) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  host::InstallSignalHandlers();
  host::ClearPendingSignal();
  int savedIn = ::dup(0), savedOut = ::dup(1);
  ::dup2(fds[0], 0);
  ::dup2(fds[0], 1);
  std::string err;
  auto line = host::OpenLine("stdio,raw", &err);
  bool opened = line != nullptr, stdio = opened && line->IsStdio();
  bool carrierBefore = false, carrierAfter = true;
  std::string got;
  if (opened) {
    (void)!::write(fds[1], "in", 2);
    struct pollfd p {
      0, POLLIN, 0
    };
    ::poll(&p, 1, 5000);
    uint8_t buf[8];
    got.assign(reinterpret_cast<char*>(buf), line->Read(buf, sizeof buf));
    const uint8_t out[] = {'o', 'k'};
    line->Write(out, 2);
    carrierBefore = line->Carrier();
    ::raise(SIGHUP);  // the BBS hangs up
    carrierAfter = line->Carrier();
    line.reset();
  }
  ::dup2(savedIn, 0);
  ::dup2(savedOut, 1);
  ::close(savedIn);
  ::close(savedOut);
  host::ClearPendingSignal();
  ASSERT_TRUE(opened) << err;
  EXPECT_TRUE(stdio);
  EXPECT_EQ(got, "in");
  char b[4] = {};
  EXPECT_EQ(::read(fds[1], b, sizeof b), 2);
  EXPECT_STREQ(b, "ok");
  EXPECT_TRUE(carrierBefore);
  EXPECT_FALSE(carrierAfter);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
