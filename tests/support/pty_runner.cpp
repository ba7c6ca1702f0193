// SPDX-License-Identifier: BSD-2-Clause
#include "pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

// Launches one program on a fresh pseudo-terminal, types to it and collects what it prints. Start
// opens both ends of the terminal, forks and execs; after that ReadSome moves bytes from the
// master into output_, and the waiting methods loop over it against a deadline. The end of the
// child is learnt through Reap, with a pidfd to cut a poll short where the kernel offers one. The
// runner holds its own slave descriptor, so the child's exit does not show up as a hang-up on the
// master.
extern char** environ;

namespace testsupport {
namespace {

// Read from the steady clock, so a change of the wall clock can't stretch or cut a deadline.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Applies the changes in order, so a later entry for the same name wins. Each change first erases
// the existing entries of that name, and only one with an '=' is put back: "LANG=C" replaces,
// "LANG" removes.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (const std::string& change : changes) {
    std::string name = nameOf(change);
    for (auto it = env.begin(); it != env.end();) {
      if (nameOf(*it) == name) it = env.erase(it); else ++it;
    }
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  // Checked after the changes, so even a bare "TERM" among them ends up as TERM=xterm.
  bool hasTerm = false;
  for (const std::string& entry : env) hasTerm = hasTerm || nameOf(entry) == "TERM";
  if (!hasTerm) env.push_back("TERM=xterm");
  return env;
}

}  // namespace

std::string BuiltProgram(const std::string& name) {
#ifdef VELMORA_BIN_DIR
  return std::string(VELMORA_BIN_DIR) + "/" + name;
#else
  return name;
#endif
}

// SIGKILL can't be caught, so the blocking reap that follows ends, and no zombie is left behind.
PtyRunner::~PtyRunner() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
  Close();
}

void PtyRunner::Close() {
  for (int* fd : {&master_, &slave_, &pidfd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool PtyRunner::Start(const std::string& program, const PtyOptions& options) {
  // pid_ is not reset when the program ends, so a runner serves one program. A failed Start leaves
  // pid_ unset and may be tried again.
  if (pid_ > 0) { error_ = "already started"; return false; }
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    error_ = std::string("pty: ") + std::strerror(errno);
    Close();
    return false;
  }
  const char* slaveName = ::ptsname(master_);
  std::string slavePath = slaveName ? slaveName : "";
  // O_NOCTTY keeps the test itself from gaining this as its controlling terminal, and O_CLOEXEC
  // keeps the descriptor out of the program.
  slave_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    error_ = "open " + slavePath + ": " + std::strerror(errno);
    Close();
    return false;
  }
  // The size is set before the fork, so the program finds it right from its first query.
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.cols);
  ::ioctl(master_, TIOCSWINSZ, &ws);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

  // The child changes directory before it starts the program, so a relative
  // path must be made absolute here.
  std::string path = program;
  // With the test in /work, "bin/door" becomes "/work/bin/door". A bare name is left alone, and
  // execve does not search PATH for it.
  if (!path.empty() && path[0] != '/' && path.find('/') != std::string::npos) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  // The pointer arrays are built before the fork because allocating in the child is not
  // async-signal-safe. They point into argStore and envStore, which must not change once the
  // pointers are taken.
  std::vector<std::string> argStore{path};
  argStore.insert(argStore.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStore = BuildEnvironment(options.env);
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    Close();
    return false;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls from here to exec.
    ::setsid();
    // The new session made by setsid has no controlling terminal yet, which is what lets TIOCSCTTY
    // claim this one.
    int tty = ::open(slavePath.c_str(), O_RDWR);
    if (tty < 0) ::_exit(126);
    ::ioctl(tty, TIOCSCTTY, 0);
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    if (tty > 2) ::close(tty);
    // Set-up failures exit with 126 and a failed exec with 127. Start has already returned true by
    // then, so they surface as the result of WaitExit.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    // Ignored signals and the signal mask survive exec, so both are reset to keep the test's own
    // settings from reaching the program.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  pid_ = pid;
#ifdef SYS_pidfd_open
  // A pidfd turns readable when the process ends. If the call fails this stays -1 and the waits
  // fall back to short slices.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
#endif
  return true;
}

// The master is non-blocking, so a full terminal buffer gives EAGAIN and the loop waits for room.
// The five seconds cover the whole string, not each attempt.
bool PtyRunner::Write(const std::string& bytes) {
  size_t done = 0;
  int64_t deadline = NowMs() + 5000;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) { done += size_t(n); continue; }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      int left = int(deadline - NowMs());
      if (left <= 0) return false;
      struct pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, left);
      ReadSome(0);  // keep the program's output flowing so it can read
      continue;
    }
    return false;
  }
  return true;
}

bool PtyRunner::ReadSome(int timeoutMs) {
  if (master_ < 0) return false;
  struct pollfd p[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
  // The pidfd is left out once the child is reaped, since it would stay readable and end each poll
  // at once. Its revents then keep the zero they were initialised with.
  int n = ::poll(p, pidfd_ >= 0 && !exited_ ? 2 : 1, timeoutMs);
  if (n <= 0) return false;
  bool got = false;
  if (p[0].revents & POLLIN) {
    char buf[4096];
    for (;;) {
      ssize_t r = ::read(master_, buf, sizeof buf);
      if (r > 0) { output_.append(buf, size_t(r)); got = true; continue; }
      if (r < 0 && errno == EINTR) continue;
      break;
    }
  }
  // True can also mean that only the program's end was seen, so callers that need new bytes must
  // look at output_.
  return got || (p[1].revents & POLLIN);
}

bool PtyRunner::WaitFor(const std::string& needle, int timeoutMs, size_t from) {
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    if (output_.size() > from && output_.find(needle, from) != std::string::npos) return true;
    int left = int(deadline - NowMs());
    if (left <= 0) return false;
    // What the program wrote just before it ended may still sit in the terminal, so one last read
    // comes before the verdict.
    if (!Running()) {
      ReadSome(0);
      return output_.size() > from && output_.find(needle, from) != std::string::npos;
    }
    // Without a pidfd the program's end is noticed within a bounded slice.
    ReadSome(pidfd_ >= 0 ? left : std::min(left, 100));
  }
}

bool PtyRunner::ReadMore(int timeoutMs) {
  size_t before = output_.size();
  int64_t deadline = NowMs() + timeoutMs;
  // Compares sizes rather than trusting ReadSome, which also returns true for the program's end.
  while (output_.size() == before) {
    int left = int(deadline - NowMs());
    if (left <= 0) return false;
    if (!Running()) {
      ReadSome(0);
      return output_.size() != before;
    }
    ReadSome(pidfd_ >= 0 ? left : std::min(left, 100));
  }
  return true;
}

void PtyRunner::Drain(int ms) {
  int64_t deadline = NowMs() + ms;
  for (int left = ms; left > 0; left = int(deadline - NowMs())) ReadSome(left);
}

bool PtyRunner::Reap(bool block) {
  // The result is remembered because a child can be waited for only once; its number may later
  // belong to another process.
  if (exited_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r;
  do { r = ::waitpid(pid_, &status, block ? 0 : WNOHANG); } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    exited_ = true;
    // A program killed by signal 9 gives 128 + 9 = 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return true;
  }
  return false;
}

// Also reaps: the call that first sees the program ended stores its exit status.
bool PtyRunner::Running() { return pid_ > 0 && !Reap(false); }

int PtyRunner::WaitExit(int timeoutMs) {
  int64_t deadline = NowMs() + timeoutMs;
  while (Running()) {
    int left = int(deadline - NowMs());
    if (left <= 0) {
      ::kill(pid_, SIGKILL);
      Reap(true);
      Drain(50);
      return -1;
    }
    ReadSome(pidfd_ >= 0 ? left : std::min(left, 100));
  }
  // Collects the remaining output until 50 ms pass without more. This ends because the reaped
  // child's pidfd is no longer polled.
  while (ReadSome(50)) {
  }
  return status_;
}

void PtyRunner::Signal(int sig) {
  if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

bool PtyRunner::Resize(int rows, int cols) {
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  // The kernel tells the terminal's foreground process group (SIGWINCH).
  return master_ >= 0 && ::ioctl(master_, TIOCSWINSZ, &ws) == 0;
}

bool PtyRunner::TerminalInNormalMode() const {
  struct termios t {};
  // Asked through the runner's own slave descriptor, so it still works after the program has
  // ended.
  if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) return false;
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

}  // namespace testsupport
