// SPDX-License-Identifier: BSD-2-Clause
// Nothing outside a node holds it, against the built programs: a FIFO as
// VELMORA_LOG with no reader or a reader that has stopped, a log on a file
// system that fills up in the middle of a line, a resolver that never
// answers the connect-back's name lookup.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_runner.h"
#include "support/scratch_dir.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::ScratchDir;

// Runs a program with standard input and output on /dev/null, standard
// error into `errPath` and `env` added; its exit code, or -1 when it has
// not ended within `ms` (it is then killed). `setUp`, when given, runs in
// the child first; when it fails the child ends with 77.
int RunFor(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& errPath, int ms, const std::function<bool()>& setUp = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setUp && !setUp()) _exit(77);
    const int null = open("/dev/null", O_RDWR);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    for (const char* name : {"VELMORA_LINE", "VELMORA_CONSOLE", "VELMORA_NODE", "VELMORA_LOG"})
      unsetenv(name);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Drain(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  return got;
}

// The door's and the runner's start-up errors with the log on a FIFO that
// nobody reads, or whose reader has stopped with the pipe full: each
// program ends at once; with no reader at all the line goes to standard
// error instead.
TEST(FaultsNoHoldE2e, AFifoLogThatNobodyReadsHoldsNoProgram) {
  struct Program {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    const char* logged;
  };
  const Program programs[] = {
      {"velmora", {BuiltProgram("velmora")}, {}, "velmora node - -: start-up error: ERROR: "},
      {"velnode",
       {BuiltProgram("velnode"), "Velmora.cfg"},
       {"VELMORA_LINE=tcp:nowhere"},
       "velnode node - -: start-up error: cannot open the caller's line: 'tcp:nowhere' names no "
       "host and port"},
  };
  for (const Program& p : programs) {
    for (const bool stalledReader : {false, true}) {
      SCOPED_TRACE(std::string(p.name) + (stalledReader ? ", a reader that stopped" : ", no reader"));
      ScratchDir dir;
      const std::string fifo = dir / "sysop.log";
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      int reader = -1;
      if (stalledReader) {
        reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string block(4096, 'f');
        for (int i = 0; i < 1024 && write(filler, block.data(), block.size()) > 0; ++i) {
        }
        close(filler);
      }
      std::vector<std::string> env = p.env;
      env.push_back("VELMORA_LOG=" + fifo);
      EXPECT_EQ(RunFor(p.argv, env, dir / "stderr", 5000), 0);
      if (stalledReader) {
        EXPECT_EQ(Drain(reader).find(p.logged), std::string::npos);
        close(reader);
      } else {
        EXPECT_NE(dir.Read("stderr").find(p.logged), std::string::npos) << dir.Read("stderr");
      }
    }
  }
}

// A log on a file system that has room for only part of the door's line:
// the line is not left cut in the log (it goes to standard error), and once
// there is room again the next one is whole, on a line of its own. The
// small file system is a tmpfs in a private mount namespace; skipped where
// the machine does not allow one.
TEST(FaultsNoHoldE2e, AFullFileSystemLeavesNoCutLine) {
  ScratchDir dir;
  if (RunFor({"/usr/bin/unshare", "-rm", "/bin/true"}, {}, dir / "probe", 5000) != 0)
    GTEST_SKIP() << "no private mount namespace here";
  dir.Write("mnt/.keep", "");
  // 8 KiB: the log's first page holds 4001 bytes of older lines, a filler
  // takes the second, so the next line finds 95 bytes of room.
  dir.Write("run.sh",
            "D=\"$1/mnt\"\n"
            "mount -t tmpfs -o size=8k tmpfs \"$D\" || exit 77\n"
            "head -c 4000 /dev/zero | tr '\\0' 'x' > \"$D/sysop.log\"\n"
            "printf '\\n' >> \"$D/sysop.log\"\n"
            "head -c 4096 /dev/zero > \"$D/filler\" || exit 78\n"
            "VELMORA_LOG=\"$D/sysop.log\" \"$2\" </dev/null >/dev/null 2>\"$1/first.err\"\n"
            "rm \"$D/filler\"\n"
            "VELMORA_LOG=\"$D/sysop.log\" \"$2\" </dev/null >/dev/null 2>\"$1/second.err\"\n"
            "cp \"$D/sysop.log\" \"$1/sysop.log\"\n");
  const int rc = RunFor({"/usr/bin/unshare", "-rm", "/bin/sh", dir / "run.sh", dir.Path(),
                         BuiltProgram("velmora")},
                        {}, dir / "stderr", 10000);
  if (rc == 77) GTEST_SKIP() << "no tmpfs mount in a private namespace here";
  ASSERT_EQ(rc, 0) << dir.Read("stderr");
  const std::string older = std::string(4000, 'x') + "\n";
  const std::string log = dir.Read("sysop.log");
  ASSERT_EQ(log.substr(0, older.size()), older) << log.substr(older.size());
  const std::string rest = log.substr(older.size());
  const std::string line = "velmora node - -: start-up error: ERROR: ";
  // One line: the second run's, whole.
  EXPECT_EQ(rest.find(line), 20u) << rest;
  EXPECT_EQ(rest.find(line, 21), std::string::npos) << rest;
  EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
  EXPECT_NE(dir.Read("first.err").find(line), std::string::npos) << dir.Read("first.err");
  EXPECT_EQ(dir.Read("second.err"), "");
}

bool WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return ok;
}

// In the child: a private user, mount and network namespace whose loopback
// is up, a UDP socket on 127.0.0.1:53 that takes queries and never answers,
// and `resolvConf` over /etc/resolv.conf naming it.
bool SilentResolver(const std::string& resolvConf) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
  WriteFile("/proc/self/setgroups", "deny");
  if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const int s = socket(AF_INET, SOCK_DGRAM, 0);  // kept open across the exec
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  if (s < 0 || ioctl(s, SIOCGIFFLAGS, &lo) != 0) return false;
  lo.ifr_flags = short(lo.ifr_flags | IFF_UP);
  if (ioctl(s, SIOCSIFFLAGS, &lo) != 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(53);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  return mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

// A connect-back line whose host name the resolver never answers for: the
// five seconds of the connect include the lookup, whatever the resolver's
// own time-outs, and the log says so. Skipped where the machine allows no
// private namespaces.
TEST(FaultsNoHoldE2e, ANameLookupThatIsNeverAnsweredEndsWithinTheConnectLimit) {
  ScratchDir dir;
  dir.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  dir.Write("Velmora.cfg", "DOOR32\r\n");
  const std::string log = dir / "sysop.log";
  const int rc = RunFor({BuiltProgram("velnode"), dir / "Velmora.cfg"},
                        {"VELMORA_LINE=tcp:bbs.example.net:2323,raw", "VELMORA_LOG=" + log},
                        dir / "stderr", 12000, [&dir] { return SilentResolver(dir / "resolv.conf"); });
  if (rc == 77) GTEST_SKIP() << "no private user, mount and network namespace here";
  EXPECT_EQ(rc, 0) << "velnode did not end within 12 seconds";
  EXPECT_NE(dir.Read("sysop.log").find("velnode node - DOOR32: start-up error: cannot open the "
                                       "caller's line: no answer for host bbs.example.net within "
                                       "5 seconds"),
            std::string::npos)
      << dir.Read("sysop.log") << dir.Read("stderr");
}

}  // namespace
