// SPDX-License-Identifier: BSD-2-Clause
#include "listener/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "listener/dropfile.h"
#include "listener/fdio.h"
#include "listener/nodefiles.h"
#include "listener/report.h"

namespace fs = std::filesystem;

namespace listener {

namespace {

[[noreturn]] void RunVelnode(const SessionPlan& plan, const Arrival& who, const DoorLine& line) {
  for (int sig : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // No local keyboard and no local screen: the door would otherwise draw
  // every node's screen onto the listener's terminal. Standard error stays,
  // so a door's fatal stop is reported in the listener's log. The doors of
  // the batch get the caller on their standard input and output from
  // velnode (--stdio-doors), as a BBS runs a stdio door.
  int devnull = open("/dev/null", O_RDWR);
  if (devnull < 0 || dup2(devnull, 0) < 0 || dup2(devnull, 1) < 0) _exit(127);
  if (devnull > 1) close(devnull);
  if (chdir(plan.dir.c_str()) != 0) _exit(127);
  // The caller's line is inherited by velnode, the door and the doors it
  // runs; everything else the listener holds is close-on-exec.
  fcntl(line.fd, F_SETFD, 0);
  std::string word = "fd:" + std::to_string(line.fd) + line.words;
  if (!plan.options->charset.empty()) word += "," + plan.options->charset;
  setenv("VELMORA_LINE", word.c_str(), 1);
  setenv("VELMORA_NODE", std::to_string(plan.node).c_str(), 1);
  // Rows the front-end learnt itself; otherwise the door asks the terminal,
  // and no size from the listener's own environment may stand in for it.
  if (who.rows >= 1 && who.rows <= 255) {
    setenv("VELMORA_ROWS", std::to_string(who.rows).c_str(), 1);
  } else {
    unsetenv("VELMORA_ROWS");
  }
  execl(plan.velnode.c_str(), plan.velnode.c_str(), "--new-call", "--stdio-doors",
        plan.options->config.c_str(), static_cast<char*>(nullptr));
  std::fprintf(stderr, "vellisten: cannot run %s: %s\n", plan.velnode.c_str(),
               std::strerror(errno));
  _exit(127);
}

}  // namespace

void RunSession(int sock, const SessionPlan& plan) {
  // The listener's signals stop the listener; the session ends when its
  // process group is told to, and must outlive velnode to reap the rest.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const Options& o = *plan.options;
  const std::string node = "node " + std::to_string(plan.node) + ": ";

  Arrival who;
  DoorLine line;
  std::string why;
  if (!Front(plan.front).open(sock, o, &who, &line, &why)) {
    Report(node + why);
    _exit(0);
  }
  auto fail = [&](const std::string& reason) {
    Report(node + reason);
    WriteAll(line.fd, "Sorry, this node could not be set up.\r\n");
    _exit(1);
  };

  std::error_code ec;
  fs::copy(o.templateDir, plan.dir,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) fail("cannot copy the node template: " + ec.message());
  const fs::path config = fs::path(plan.dir) / o.config;
  if (!RewriteBbsType(config, BbsKeyword(o.drop))) fail("cannot write " + config.string());
  Caller caller;
  caller.name = o.callerName;
  caller.alias = o.callerAlias;
  caller.security = o.security;
  caller.minutes = o.minutes;
  caller.node = plan.node;
  caller.socketFd = line.fd;
  const fs::path dropDir = fs::path(plan.dir) / plan.dropDir;
  fs::create_directories(dropDir, ec);
  if (!WriteFreshFile(dropDir / DropFileName(o.drop), DropFileText(o.drop, caller))) {
    fail("cannot write the drop file");
  }

  const pid_t runner = fork();
  if (runner < 0) fail("cannot start velnode");
  if (runner == 0) RunVelnode(plan, who, line);
  // Only the node's own processes keep the connection open, so it closes
  // when the last of them ends.
  close(line.fd);
  if (line.fd != sock) close(sock);
  int status = 0;
  int result = 0;
  for (;;) {
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;  // no process of the node is left
    }
    if (pid == runner) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  Report(node + "velnode ended with " + std::to_string(result));
  _exit(0);
}

}  // namespace listener
