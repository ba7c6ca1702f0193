// Signals through a self-pipe, so that the blocking wait wakes when one comes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host.h"

namespace host {
namespace {

int pipeFds[2] = {-1, -1};
volatile sig_atomic_t pendingSignal = 0;
volatile sig_atomic_t hangups = 0;
volatile sig_atomic_t windowChanges = 0;

void OnSignal(int sig) {
  int saved = errno;
  if (pendingSignal == 0) pendingSignal = sig;
  if (sig == SIGHUP) hangups = hangups + 1;
  if (pipeFds[1] >= 0) {
    char b = char(sig);
    (void)!::write(pipeFds[1], &b, 1);  // a full pipe already wakes the wait
  }
  errno = saved;
}

// A new window size is no reason to end anything: it only wakes the wait, so
// that the console is drawn again at once.
void OnWindowChange(int) {
  int saved = errno;
  windowChanges = windowChanges + 1;
  if (pipeFds[1] >= 0) {
    char b = char(SIGWINCH);
    (void)!::write(pipeFds[1], &b, 1);
  }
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

int PendingSignal() { return pendingSignal; }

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
