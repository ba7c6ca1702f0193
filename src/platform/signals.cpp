// SPDX-License-Identifier: BSD-2-Clause
// Signals through a self-pipe, so that the blocking wait wakes when one comes.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host.h"

namespace host {
namespace {

int pipeFds[2] = {-1, -1};
volatile sig_atomic_t pendingSignal = 0;
volatile sig_atomic_t hangups = 0;
volatile sig_atomic_t windowChanges = 0;
// The process that started the program, while its death is watched.
bool watchingParent = false;
pid_t parentAtStart = 0;
// Set by the parent-death signal (the kernel sends it again at every
// reparenting), so the parent is asked for only then and not at every
// write of a screen.
volatile sig_atomic_t parentToCheck = 0;

// Wakes the blocking wait; a full pipe already wakes it.
void Wake() {
  if (pipeFds[1] >= 0) {
    char b = 0;
    (void)!::write(pipeFds[1], &b, 1);
  }
}

void OnParentDeath(int) {
  int saved = errno;
  parentToCheck = 1;
  Wake();  // the wait looks at the parent itself
  errno = saved;
}

void OnSignal(int sig) {
  int saved = errno;
  if (pendingSignal == 0) pendingSignal = sig;
  if (sig == SIGHUP) hangups = hangups + 1;
  Wake();
  errno = saved;
}

// A new window size is no reason to end anything: it only wakes the wait, so
// that the console is drawn again at once.
void OnWindowChange(int) {
  int saved = errno;
  windowChanges = windowChanges + 1;
  Wake();
  errno = saved;
}

}  // namespace

void InstallSignalHandlers() {
  if (pipeFds[0] >= 0) return;
  if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) pipeFds[0] = pipeFds[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnWindowChange;
  ::sigaction(SIGWINCH, &sa, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(SIGPIPE, &ign, nullptr);
}

void WatchParentDeath() {
  if (watchingParent || pipeFds[0] < 0) return;
  // The kernel's parent-death signal only wakes the wait, which then asks
  // whose child the program is: it comes when the thread that started the
  // program ends, and a threaded BBS may live on after that.
  const int wakeSignal = SIGRTMIN;
  struct sigaction sa {};
  sa.sa_handler = OnParentDeath;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(wakeSignal, &sa, nullptr);
  parentAtStart = ::getppid();
  watchingParent = true;
  ::prctl(PR_SET_PDEATHSIG, wakeSignal);
  // A parent that died before the prctl sent nothing: look once.
  parentToCheck = 1;
}

int PendingSignal() {
  // An orphan's line may stay open for ever (a socket the dead BBS shared);
  // the parent's death is the end of the call, as a hang-up is.
  if (pendingSignal == 0 && watchingParent && parentToCheck != 0) {
    // Cleared before the question, so a signal during it is not lost. Gone:
    // asked again at every look, as the hang-up it stands for stays.
    parentToCheck = 0;
    if (::getppid() != parentAtStart) {
      parentToCheck = 1;
      pendingSignal = SIGHUP;
    }
  }
  return pendingSignal;
}

int HangupSignalCount() { return hangups; }

int WindowChangeCount() { return windowChanges; }

void ClearPendingSignal() {
  pendingSignal = 0;
  DrainSignalFd();
}

int SignalFd() { return pipeFds[0]; }

void DrainSignalFd() {
  if (pipeFds[0] < 0) return;
  char buf[64];
  while (::read(pipeFds[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace host
