// SPDX-License-Identifier: BSD-2-Clause
#include "doubles/fakes.h"
#include "platform/host.h"
#include "platform/procgroup.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(FakeHost, InstallsFakesAndPutsThePreviousHostBack) {
  host::Host& h = host::TheHost();
  host::Clock* before = h.clock;
  {
    host::FakeHost fake;
    EXPECT_EQ(h.clock, &fake.clock);
    EXPECT_EQ(h.keyboard, &fake.keyboard);
    EXPECT_EQ(h.waiter, &fake.waiter);
    EXPECT_EQ(h.line, nullptr);
    EXPECT_EQ(h.renderer, nullptr);
    h.screen.Write('Q');
    fake.AttachLine();
    EXPECT_EQ(h.line, &fake.line);
    {
      host::FakeHost inner;
      EXPECT_EQ(h.screen.CharAt(1, 1), ' ');  // a fresh screen
      EXPECT_EQ(h.line, nullptr);
    }
    EXPECT_EQ(h.clock, &fake.clock);
    EXPECT_EQ(h.line, &fake.line);
    EXPECT_EQ(h.screen.CharAt(1, 1), 'Q');
  }
  EXPECT_EQ(h.clock, before);
}

TEST(FakeKeyboard, KeysComeInTimeOrder) {
  host::FakeClock clock;
  host::FakeKeyboard kb(&clock);
  kb.Type("b", 200);
  kb.Type("a", 100);
  kb.TypeExtended(0x3B, 200);
  kb.Type("c", 200);
  EXPECT_FALSE(kb.KeyWaiting());
  EXPECT_EQ(kb.NextKeyAt(), clock.MonotonicMs() + 100);
  clock.Advance(150);
  ASSERT_TRUE(kb.KeyWaiting());
  EXPECT_EQ(kb.ReadKey(), 'a');
  EXPECT_FALSE(kb.KeyWaiting());
  clock.Advance(50);
  std::string got;
  while (kb.KeyWaiting()) got.push_back(char(kb.ReadKey()));
  EXPECT_EQ(got, std::string("b\0\x3b"
                             "c",
                             4));
  EXPECT_EQ(kb.NextKeyAt(), -1);
}

TEST(FakeWaiter, AdvancesToTheFirstThingThatHappens) {
  host::FakeHost fake;
  fake.AttachLine();
  int64_t t0 = fake.clock.MonotonicMs();

  fake.waiter.Wait(1000);  // nothing scheduled: the whole time
  EXPECT_EQ(fake.clock.MonotonicMs(), t0 + 1000);

  fake.keyboard.Type("k", 300);
  fake.waiter.Wait(1000);
  EXPECT_EQ(fake.clock.MonotonicMs(), t0 + 1300);
  fake.waiter.Wait(1000);  // a key is waiting: no time passes
  EXPECT_EQ(fake.clock.MonotonicMs(), t0 + 1300);
  EXPECT_EQ(fake.keyboard.ReadKey(), 'k');

  fake.waiter.ScheduleLineBytes("\x1b[1;1R", 250);
  fake.waiter.ScheduleCarrierLoss(400);
  fake.waiter.Wait(1000);
  EXPECT_EQ(fake.clock.MonotonicMs(), t0 + 1550);
  EXPECT_EQ(fake.line.incoming.size(), 6u);
  EXPECT_TRUE(fake.line.dcd);
  fake.line.incoming.clear();
  fake.waiter.Wait(1000);
  EXPECT_EQ(fake.clock.MonotonicMs(), t0 + 1700);
  EXPECT_FALSE(fake.line.dcd);

  fake.waiter.Wait(0);  // never stands still
  EXPECT_EQ(fake.clock.MonotonicMs(), t0 + 1701);
  fake.waiter.WaitWritable(20);
  EXPECT_EQ(fake.clock.MonotonicMs(), t0 + 1721);
  EXPECT_EQ(fake.waiter.waits, 7);
}

TEST(FakeWaiter, KeepsLineEventsUntilALineIsAttached) {
  host::FakeHost fake;
  fake.waiter.ScheduleLineBytes("A", 10);
  fake.waiter.Wait(100);
  EXPECT_TRUE(fake.line.incoming.empty());
  fake.AttachLine();
  fake.waiter.Wait(100);  // delivered at once, then input is there
  EXPECT_EQ(fake.line.incoming.size(), 1u);
}

TEST(FakeLine, RecordsWhatTheCallerGets) {
  host::FakeLine line;
  const uint8_t out[] = {27, '[', '0', 'm', 13, 10, 0xFF, '\\', 'a'};
  EXPECT_EQ(line.Write(out, sizeof out), sizeof out);
  EXPECT_EQ(host::FakeLine::Escaped(line.sent), "\\e[0m\\x0D\\x0A\\xFF\\\\a");
  EXPECT_EQ(line.TakeSent().size(), sizeof out);
  EXPECT_TRUE(line.sent.empty());

  line.Receive("xy");
  uint8_t buf[1];
  EXPECT_EQ(line.Read(buf, 1), 1u);
  EXPECT_EQ(buf[0], 'x');
  line.SetDtr(true);
  line.SetDtr(false);
  EXPECT_EQ(line.dtrDrops, 1);
  EXPECT_TRUE(line.dcd);
  line.dropCarrierOnDtrLow = true;
  line.SetDtr(true);
  line.SetDtr(false);
  EXPECT_FALSE(line.dcd);
}

TEST(Signals, ComeThroughThePipeAndWakeTheWait) {
  host::InstallSignalHandlers();
  host::ClearPendingSignal();
  ASSERT_GE(host::SignalFd(), 0);
  ::raise(SIGHUP);
  ::raise(SIGTERM);
  EXPECT_EQ(host::PendingSignal(), SIGHUP);  // the first one counts
  struct pollfd p {
    host::SignalFd(), POLLIN, 0
  };
  EXPECT_EQ(::poll(&p, 1, 0), 1);

  // The real wait returns for it even with no time limit.
  host::Host& h = host::TheHost();
  host::Host saved = h;
  h.keyboard = nullptr;
  h.line = nullptr;
  h.renderer = nullptr;
  host::PollWaiter waiter;
  waiter.Wait(-1);
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // drained
  EXPECT_EQ(host::PendingSignal(), SIGHUP);
  h = saved;

  host::ClearPendingSignal();
  EXPECT_EQ(host::PendingSignal(), 0);
  ::raise(SIGPIPE);  // ignored, not fatal
  EXPECT_EQ(host::PendingSignal(), 0);
}

TEST(Programs, RunAndReportTheirExit) {
  struct Case {
    std::vector<std::string> argv;
    int code;
  } cases[] = {
      {{"true"}, 0},
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"/nonexistent/program"}, -1},
      {{}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(host::RunProgram(c.argv), c.code);
  EXPECT_EQ(host::RunCommandLine("exit 4"), 4);
  // Children get default signal handling back, whatever the door ignores.
  host::InstallSignalHandlers();
  EXPECT_EQ(host::RunCommandLine("trap - PIPE; kill -PIPE $$"), 128 + SIGPIPE);
}

// A batch line's group: its own process group, the caller's line as its
// standard input and output, and a program that cannot start leaves no
// child behind.
TEST(Programs, ABatchLineRunsInAGroupOfItsOwn) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ASSERT_EQ(::write(sv[0], "hi\n", 3), 3);
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    int stdioFd, code;
  };
  const Case cases[] = {
      {"its own group", {"/bin/sh", "-c", "read a b c d g rest < /proc/$$/stat; [ \"$g\" = \"$$\" ]"},
       -1, 0},
      {"the line as stdio", {"/bin/sh", "-c", "read x; echo \"got $x\""}, sv[1], 0},
      {"no such program", {"/nonexistent/program"}, -1, -1},
      {"its exit code", {"/bin/sh", "-c", "exit 5"}, -1, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(host::RunInOwnGroup(c.argv, c.stdioFd), c.code) << c.what;
  char got[16] = {};
  EXPECT_EQ(::read(sv[0], got, sizeof got), 7);
  EXPECT_STREQ(got, "got hi\n");
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(Programs, ShellComesFromComspecThenShell) {
  ::setenv("COMSPEC", "/nonexistent/command.com", 1);
  EXPECT_FALSE(host::RunShell());
  ::unsetenv("COMSPEC");
  ::setenv("SHELL", "true", 1);
  EXPECT_TRUE(host::RunShell());
  EXPECT_EQ(host::GetEnv("SHELL"), "true");
  EXPECT_EQ(host::GetEnv("VELMORA_NOT_SET_ANYWHERE"), "");
}

TEST(Terminal, RawForTheRunAndRestoredAtEveryEnd) {
  int master, slave;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int savedStdin = ::dup(0);
  ASSERT_EQ(::dup2(slave, 0), 0);
  struct termios before;
  ASSERT_EQ(::tcgetattr(0, &before), 0);

  host::TerminalRaw();
  host::TerminalRaw();
  struct termios raw;
  ASSERT_EQ(::tcgetattr(0, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
  EXPECT_NE(raw.c_oflag & OPOST, 0u);

  host::TerminalRestore();
  host::TerminalRestore();
  struct termios after;
  ASSERT_EQ(::tcgetattr(0, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);

  host::TerminalRawForLine();  // the caller's line: output untranslated too
  ASSERT_EQ(::tcgetattr(0, &raw), 0);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  host::TerminalRestore();
  ASSERT_EQ(::tcgetattr(0, &after), 0);
  EXPECT_EQ(after.c_oflag, before.c_oflag);

  ::dup2(savedStdin, 0);
  ::close(savedStdin);
  ::close(slave);
  ::close(master);
}

}  // namespace

namespace {

TEST(RealHost, StdioLineRendersOnlyOntoTheConsole) {
  int master, slave;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  host::Host& h = host::TheHost();
  host::Host saved = h;
  ::setenv("VELMORA_LINE", "STDIO,telnet", 1);
  ::setenv("VELMORA_CONSOLE", name, 1);
  host::InstallRealHost();
  ASSERT_NE(h.renderer, nullptr);
  h.screen = host::LocalScreen();
  h.screen.Write('Q');
  h.renderer->Flush(h.screen);
  char buf[8192];
  struct pollfd p {
    master, POLLIN, 0
  };
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  ssize_t n = ::read(master, buf, sizeof buf);
  EXPECT_NE(std::string(buf, size_t(n > 0 ? n : 0)).find('Q'), std::string::npos);

  host::UseStdioLine();
  ASSERT_NE(h.keyboard, nullptr);
  EXPECT_FALSE(h.keyboard->KeyWaiting());
  EXPECT_EQ(h.keyboard->PollFd(), -1);
  EXPECT_NE(h.renderer, nullptr);
  EXPECT_NE(dynamic_cast<host::SystemClock*>(h.clock), nullptr);
  EXPECT_NE(dynamic_cast<host::PollWaiter*>(h.waiter), nullptr);
  ::unsetenv("VELMORA_LINE");
  ::unsetenv("VELMORA_CONSOLE");
  host::TerminalRestore();
  h = saved;
  ::close(master);
  ::close(slave);
}

}  // namespace

namespace {

struct CountingRenderer : host::Renderer {
  void Flush(const host::LocalScreen&) override { ++flushes; }
  void Finish(const host::LocalScreen&) override { ++finishes; }
  void Invalidate() override { ++invalidations; }
  int flushes = 0, finishes = 0, invalidations = 0;
};

TEST(Programs, ShellRunsWithTheTerminalInItsNormalMode) {
  int master, slave;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int savedStdin = ::dup(0);
  ASSERT_EQ(::dup2(slave, 0), 0);
  char dir[] = "/tmp/velmora-shell-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string script = std::string(dir) + "/shell", seen = std::string(dir) + "/seen";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\nstty -a > %s\n", seen.c_str());
    std::fclose(f);
    ::chmod(script.c_str(), 0755);
  }
  host::Host& h = host::TheHost();
  host::Host saved = h;
  CountingRenderer renderer;
  h.renderer = &renderer;
  host::TerminalRaw();
  ::unsetenv("COMSPEC");
  ::setenv("SHELL", script.c_str(), 1);
  bool ran = host::RunShell();
  struct termios after;
  ::tcgetattr(0, &after);
  host::TerminalRestore();
  h = saved;
  ::dup2(savedStdin, 0);
  ::close(savedStdin);

  EXPECT_TRUE(ran);
  std::string stty;
  if (FILE* f = std::fopen(seen.c_str(), "r")) {
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    stty.assign(buf, n);
    std::fclose(f);
  }
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;  // normal mode for the shell
  EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), 0u);  // raw again afterwards
  EXPECT_EQ(renderer.finishes, 1);
  EXPECT_EQ(renderer.invalidations, 1);  // the shell drew on the terminal
  ::unlink(seen.c_str());
  ::unlink(script.c_str());
  ::rmdir(dir);
  ::close(slave);
  ::close(master);
}

TEST(PollWaiter, ShowsThePictureBeforeEveryWait) {
  host::Host& h = host::TheHost();
  host::Host saved = h;
  CountingRenderer renderer;
  h.renderer = &renderer;
  h.keyboard = nullptr;
  h.line = nullptr;
  host::PollWaiter waiter;
  waiter.Wait(0);
  EXPECT_EQ(renderer.flushes, 1);
  h = saved;
}

}  // namespace
