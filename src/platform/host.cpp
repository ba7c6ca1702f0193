// SPDX-License-Identifier: BSD-2-Clause
// The one host record, the real host's wiring, running other programs.
#include "platform/host.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fdcheck.h"
#include "platform/procgroup.h"
#include "platform/sysoplog.h"
#include "platform/watch.h"
#include "platform/visible.h"

extern char** environ;

namespace host {

Host& TheHost() {
  static Host h;
  return h;
}

bool StdinIsTerminal() { return ::isatty(0) == 1; }

std::string ConsoleTerminalFor(const std::string& value, const std::string& node) {
  const bool numbered = !node.empty() && node.size() <= 4 &&
                        node.find_first_not_of("0123456789") == std::string::npos;
  if (value.find("%N") != std::string::npos) {
    if (!numbered) return {};
    std::string path;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value.compare(i, 2, "%N") == 0) {
        path += node;
        ++i;
      } else {
        path += value[i];
      }
    }
    return path;
  }
  struct stat st;
  if (::stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return numbered ? value + "/node" + node : std::string();
  return value;
}
bool StdoutIsTerminal() { return ::isatty(1) == 1; }

std::string GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v == nullptr ? std::string() : std::string(v);
}

namespace {

SystemClock realClock;
PollWaiter realWaiter;
NoKeyboard noKeyboard;
std::unique_ptr<StdinKeyboard> realKeyboard;
std::unique_ptr<TerminalRenderer> realRenderer;
// Whether the local screen is drawn on standard output.
bool rendererOnStdout = false;
std::unique_ptr<ConsoleSpeaker> realSpeaker;
int consoleFd = -1;

bool LineIsStdio(const std::string& lineName) {
  std::string base = lineName.substr(0, lineName.find(','));
  for (char& c : base)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return base == "stdio";
}

// The sysop's console for a stdio line, or none.
void UseConsoleRenderer() {
  Host& h = TheHost();
  h.renderer = nullptr;
  realRenderer.reset();
  rendererOnStdout = false;
  NoteConsoleDescriptor(-1);
  std::string console = ConsoleTerminalFor(GetEnv("VELMORA_CONSOLE"), GetEnv("VELMORA_NODE"));
  if (console.empty()) return;
  if (consoleFd < 0) consoleFd = ::open(console.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (consoleFd < 0) return;
  realRenderer = std::make_unique<TerminalRenderer>(consoleFd);
  h.renderer = realRenderer.get();
  NoteConsoleDescriptor(consoleFd);
}

void RestoreAtExit() {
  Host& h = TheHost();
  if (h.renderer != nullptr) h.renderer->Finish(h.screen);
  TerminalRestore();
}

}  // namespace

void InstallRealHost() {
  InstallSignalHandlers();
  WatchParentDeath();
  Host& h = TheHost();
  h.clock = &realClock;
  if (!realKeyboard) realKeyboard = std::make_unique<StdinKeyboard>(0);
  h.keyboard = realKeyboard.get();
  const std::string lineName = GetEnv("VELMORA_LINE");
  // Before the line is open (a start-up error comes first), standard error
  // may already be the caller's.
  const int lineFd = LineDescriptorNumber(lineName.substr(0, lineName.find(',')));
  if (lineFd >= 0) NoteCallerDescriptor(lineFd);
  if (LineIsStdio(lineName)) {
    NoteCallerDescriptor(0);
    NoteCallerDescriptor(1);
    UseConsoleRenderer();
  } else if (!GetEnv("VELMORA_CONSOLE").empty()) {
    // Under a BBS the door's own terminal is one nobody reads; the sysop
    // watches on the terminal named for it, whatever the line.
    UseConsoleRenderer();
  } else {
    if (StdoutIsTerminal() && !realRenderer) realRenderer = std::make_unique<TerminalRenderer>(1);
    h.renderer = realRenderer.get();
    rendererOnStdout = h.renderer != nullptr;
    if (h.renderer != nullptr) NoteConsoleDescriptor(1);
  }
  if (!realSpeaker) realSpeaker = std::make_unique<ConsoleSpeaker>();
  h.speaker = realSpeaker.get();
  h.waiter = &realWaiter;
  TerminalRaw();
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    std::atexit(RestoreAtExit);
  }
}

void KeepOffStandardStreams() {
  NoteCallerDescriptor(0);
  NoteCallerDescriptor(1);
  if (rendererOnStdout) UseConsoleRenderer();
}

void UseStdioLine() {
  Host& h = TheHost();
  h.keyboard = &noKeyboard;
  // Standard output now belongs to the caller; the sysop watches, if at all,
  // on the console terminal named for it.
  if (consoleFd < 0 || h.renderer == nullptr) UseConsoleRenderer();
  WatchRewire();
  TerminalRawForLine();
}

void ReportToSysop(const std::string& text) {
  std::string line = text;
  const bool ended = !line.empty() && line.back() == '\n';
  if (ended) line.pop_back();
  // A name out of a damaged file must not drive the sysop's terminal.
  line = VisibleText(line);
  if (ended) line += '\n';
  const Host& h = TheHost();
  const bool callerOwnsStderr =
      h.line != nullptr && h.line->IsStdio() && (SameFile(2, 1) || SameFile(2, 0));
  if (!callerOwnsStderr) {
    WriteAll(2, line);
  } else if (consoleFd >= 0) {
    WriteAll(consoleFd, line);
  }
}

namespace {

volatile sig_atomic_t runningChild = 0;
volatile sig_atomic_t passedSignal = 0;

void PassOn(int sig) {
  int saved = errno;
  if (passedSignal == 0) passedSignal = sig;
  if (runningChild > 0) ::kill(pid_t(runningChild), sig);
  WakeGroupWait();  // a batch line's group is hung up by its wait
  errno = saved;
}

pid_t runnerParent = 0;

// The parent-death signal comes when the thread that started the runner
// ends; only a new parent says that the BBS itself has gone, and then the
// call is over as on a hang-up.
void OnRunnerParentDeath(int) {
  if (::getppid() != runnerParent) PassOn(SIGHUP);
}

// Starts argv with default signal handling in the child and waits for it;
// `stdioFd`, when not -1, becomes its standard input and output.
int SpawnAndWait(const std::vector<std::string>& argv, int stdioFd = -1) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXFSZ}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (stdioFd >= 0) {
    posix_spawn_file_actions_adddup2(&files, stdioFd, 0);
    posix_spawn_file_actions_adddup2(&files, stdioFd, 1);
  }
  pid_t pid;
  int rc = ::posix_spawnp(&pid, args[0], &files, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  runningChild = sig_atomic_t(pid);
  // A signal that came while the program was being started reaches it too.
  if (passedSignal != 0) ::kill(pid, passedSignal);
  // The wait may last the whole call (the node runner's does, once per
  // caller): what the heap has freed goes back to the system meanwhile.
  ::malloc_trim(0);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      runningChild = 0;
      return -1;
    }
  }
  runningChild = 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv) { return SpawnAndWait(argv); }

void PassSignalsToPrograms() {
  struct sigaction sa {};
  sa.sa_handler = PassOn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  // A BBS that dies without a signal to the node must not leave the door
  // running under an orphaned runner until its inactivity limit.
  runnerParent = ::getppid();
  sa.sa_handler = OnRunnerParentDeath;
  ::sigaction(SIGRTMIN, &sa, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGRTMIN);
  if (::getppid() != runnerParent) PassOn(SIGHUP);  // it died before the watch began
}

int PassedSignal() { return passedSignal; }

int RunCommandLine(const std::string& line, int stdioFd) {
  return RunInOwnGroup({"/bin/sh", "-c", line}, stdioFd);
}

bool DescriptorHungUp(int fd) {
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) return true;
  struct pollfd p {
    fd, short(S_ISSOCK(st.st_mode) ? POLLIN | POLLRDHUP : POLLIN), 0
  };
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0;
}

int OpenDeviceForPrograms(const std::string& path) {
  // Not held up waiting for carrier at the open; the programs then get the
  // blocking reads they expect.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (!::isatty(fd)) {
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void ShareDescriptor(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

void UnshareDescriptor(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool RunShell() {
  std::string shell = GetEnv("COMSPEC");
  if (shell.empty()) shell = GetEnv("SHELL");
  if (shell.empty()) shell = "/bin/sh";

  Host& h = TheHost();
  if (h.renderer != nullptr) h.renderer->Finish(h.screen);
  TerminalRestore();
  // ^C and ^\ typed in the shell reach our process group too; like system(),
  // the door ignores them while the shell runs.
  struct sigaction ign {
  }, oldInt{}, oldQuit{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(SIGINT, &ign, &oldInt);
  ::sigaction(SIGQUIT, &ign, &oldQuit);
  int rc = SpawnAndWait({shell});
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  // A shell with job control may leave its own group in the foreground;
  // the door would then be stopped at its next read of the keyboard.
  if (::isatty(0) && ::tcgetpgrp(0) != ::getpgrp()) {
    struct sigaction oldTtou {};
    ::sigaction(SIGTTOU, &ign, &oldTtou);
    ::tcsetpgrp(0, ::getpgrp());
    ::sigaction(SIGTTOU, &oldTtou, nullptr);
  }
  TerminalRaw();
  if (h.renderer != nullptr) h.renderer->Invalidate();
  return rc >= 0;
}

}  // namespace host
