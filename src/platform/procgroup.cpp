// SPDX-License-Identifier: BSD-2-Clause
// A batch line run as a process group of its own, and the wait for all of it.
#include "platform/procgroup.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/host.h"

namespace host {
namespace {

int wakeFds[2] = {-1, -1};
int watchedLine = -1;
GroupWaitWriters writers;

void OnChildEnd(int) { WakeGroupWait(); }

// Once per process: the wake pipe, the handler that writes it when a child
// ends, and the runner made the reaper of the group's orphans, so that a
// program whose shell has gone is still its child and can be waited for.
void PrepareGroupWait() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  if (::pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) wakeFds[0] = wakeFds[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnChildEnd;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &sa, nullptr);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

long long NowMs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The runner's controlling terminal among the descriptors the group gets,
// when the runner is in its foreground: a group in the background would be
// stopped at its first read of it. -1 when there is none.
int ForegroundTerminal(int stdioFd) {
  for (int fd : {stdioFd, 0, 1, 2})
    if (fd >= 0 && ::isatty(fd) == 1 && ::tcgetpgrp(fd) == ::getpgrp()) return fd;
  return -1;
}

void SetForeground(int tty, pid_t group) {
  struct sigaction ign {}, old{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(SIGTTOU, &ign, &old);
  ::tcsetpgrp(tty, group);
  ::sigaction(SIGTTOU, &old, nullptr);
}

// In the child, before the exec: a group of its own (in the terminal's
// foreground), default signal handling, the caller's line as stdio.
[[noreturn]] void ExecInGroup(char* const* args, int stdioFd, int tty, int statusFd) {
  ::setpgid(0, 0);
  if (tty >= 0) SetForeground(tty, ::getpid());
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXFSZ, SIGCHLD})
    ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (stdioFd >= 0) {
    ::dup2(stdioFd, 0);
    ::dup2(stdioFd, 1);
  }
  ::execvp(args[0], args);
  const int e = errno;
  (void)!::write(statusFd, &e, sizeof e);
  ::_exit(127);
}

// glibc 2.35 gave posix_spawn the terminal's foreground as a file action.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
#define VELMORA_SPAWN_IN_GROUP 1
// As ExecInGroup, by posix_spawn: the runner's pages are neither copied nor
// torn down again at the exec, at every batch line. The child takes the
// terminal, before the line replaces any descriptor, with every signal
// still blocked (ExecInGroup ignores SIGTTOU for it). -1 when it could not
// be started: an exec that fails is the spawn's error, with no child left.
pid_t SpawnInGroup(char* const* args, int stdioFd, int tty) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXFSZ, SIGCHLD})
    sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (tty >= 0) posix_spawn_file_actions_addtcsetpgrp_np(&files, tty);
  if (stdioFd >= 0) {
    posix_spawn_file_actions_adddup2(&files, stdioFd, 0);
    posix_spawn_file_actions_adddup2(&files, stdioFd, 1);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &files, &attr, args, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) errno = rc;  // posix_spawn gives its error, never sets errno
  return rc == 0 ? pid : -1;
}
#endif

// The group's first program, started; -1 when it could not be.
pid_t StartGroup(const std::vector<std::string>& argv, int stdioFd, int tty) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
#ifdef VELMORA_SPAWN_IN_GROUP
  return SpawnInGroup(args.data(), stdioFd, tty);
#endif
  int status[2];  // an exec that fails writes its errno here; one that works closes it
  if (::pipe2(status, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) ExecInGroup(args.data(), stdioFd, tty, status[1]);
  ::close(status[1]);
  if (pid < 0) {
    ::close(status[0]);
    return -1;
  }
  // As the child does, so that the group stands whichever of them runs first.
  ::setpgid(pid, pid);
  if (tty >= 0) SetForeground(tty, pid);
  int e = 0;
  ssize_t n;
  while ((n = ::read(status[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  if (n > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

// True when the watched line has lost its peer (a socket's end, a
// terminal's or pipe's hang-up); readable bytes are not looked at.
bool LineHungUp(struct pollfd& p) {
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0;
}

short LineEvents(int fd) {
  struct stat st {};
  return short(::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) ? POLLRDHUP : 0);
}

// Reaps what has ended of the group; sets `code` when the first program
// has. With the runner as the reaper, an orphan of the group is its child;
// so is one that left the group (or the door's), and nothing else of the
// runner runs meanwhile, so every ended child is reaped here.
void ReapGroup(pid_t group, bool& leaderDone, int& code) {
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(-1, &st, WNOHANG);
    if (r <= 0) return;
    if (r != group) continue;
    leaderDone = true;
    code = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  }
}

bool GroupLeft(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// Waits for the whole group. Once the call is over or the first program
// has ended, the rest is hung up: SIGHUP (and SIGCONT, for a stopped one),
// then SIGKILL after the grace; a process that outlives even that (a
// zombie nobody reaps) is given up after one more grace.
int WaitForGroup(pid_t group) {
  bool leaderDone = false, hungUp = false, killed = false, lineGone = false;
  int code = -1;
  long long due = -1;  // when the next step is due, once hung up
  const int line = watchedLine;
  const short lineEvents = line >= 0 ? LineEvents(line) : 0;
  for (;;) {
    ReapGroup(group, leaderDone, code);
    if (leaderDone && !GroupLeft(group)) return code;
    const long long now = NowMs();
    if (!hungUp && (leaderDone || lineGone || PassedSignal() != 0)) {
      hungUp = true;
      ::kill(-group, SIGHUP);
      ::kill(-group, SIGCONT);
      due = now + kGroupGraceMs;
    } else if (hungUp && now >= due) {
      if (killed) return code;
      killed = true;
      ::kill(-group, SIGKILL);
      due = now + kGroupGraceMs;
    }
    std::vector<struct pollfd> p{{wakeFds[0], POLLIN, 0}};
    const bool watchLine = line >= 0 && !lineGone;
    if (watchLine) p.push_back({line, lineEvents, 0});
    const size_t firstWriter = p.size();
    if (writers.pending && writers.ready)
      for (int fd : writers.pending()) p.push_back({fd, POLLOUT, 0});
    // Without the wake pipe a child's end wakes nothing: look again soon.
    const int idle = wakeFds[0] < 0 ? 100 : -1;
    const int timeout = hungUp ? int(due > now ? due - now : 0) : idle;
    if (::poll(p.data(), nfds_t(p.size()), timeout) > 0) {
      if (watchLine && LineHungUp(p[1])) lineGone = true;
      for (size_t i = firstWriter; i < p.size(); ++i)
        if (p[i].revents != 0) {
          writers.ready();
          break;
        }
    }
    char buf[64];
    while (wakeFds[0] >= 0 && ::read(wakeFds[0], buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace

void WakeGroupWait() {
  if (wakeFds[1] < 0) return;
  const int saved = errno;
  char b = 0;
  (void)!::write(wakeFds[1], &b, 1);
  errno = saved;
}

void WatchGroupLine(int fd) { watchedLine = fd; }

void SetGroupWaitWriters(GroupWaitWriters w) { writers = std::move(w); }

int RunInOwnGroup(const std::vector<std::string>& argv, int stdioFd) {
  PrepareGroupWait();
  const int tty = ForegroundTerminal(stdioFd);
  const pid_t group = StartGroup(argv, stdioFd, tty);
  // A start that failed after the child took the terminal gives it back too.
  const int code = group < 0 ? -1 : WaitForGroup(group);
  if (tty >= 0) SetForeground(tty, ::getpgrp());
  return code;
}

}  // namespace host
