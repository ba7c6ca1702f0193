// SPDX-License-Identifier: BSD-2-Clause
#include "listener/session.h"

#include "listener/watchenv.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "listener/dropfile.h"
#include "listener/fdio.h"
#include "listener/identities.h"
#include "listener/nodefiles.h"
#include "listener/report.h"

namespace fs = std::filesystem;

namespace listener {

namespace {

[[noreturn]] void RunVelnode(const SessionPlan& plan, const std::string& dir,
                             const std::string& menu, const Arrival& who, const DoorLine& line) {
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
  if (chdir(dir.c_str()) != 0) _exit(127);
  // The caller's line is inherited by velnode, the door and the doors it
  // runs; everything else the listener holds is close-on-exec.
  fcntl(line.fd, F_SETFD, 0);
  std::string word = "fd:" + std::to_string(line.fd) + line.words;
  if (!plan.options->charset.empty()) word += "," + plan.options->charset;
  setenv("VELMORA_LINE", word.c_str(), 1);
  setenv("VELMORA_NODE", std::to_string(plan.node).c_str(), 1);
  NodeWatchEnvironment(plan.options->watchDir);
  // Rows the front-end learnt itself; otherwise the door asks the terminal,
  // and no size from the listener's own environment may stand in for it.
  if (who.rows >= 1 && who.rows <= 255) {
    setenv("VELMORA_ROWS", std::to_string(who.rows).c_str(), 1);
  } else {
    unsetenv("VELMORA_ROWS");
  }
  if (menu.empty()) {
    execl(plan.velnode.c_str(), plan.velnode.c_str(), "--new-call", "--stdio-doors",
          plan.options->config.c_str(), static_cast<char*>(nullptr));
  } else {
    execl(plan.velnode.c_str(), plan.velnode.c_str(), "--new-call", "--stdio-doors", "--menu",
          menu.c_str(), plan.options->config.c_str(), static_cast<char*>(nullptr));
  }
  std::fprintf(stderr, "vellisten: cannot run %s: %s\n", plan.velnode.c_str(),
               std::strerror(errno));
  _exit(127);
}

// Copies the template into a lasting node that is not there yet, whole or
// not at all: a copy cut short is never taken for the node.
bool MakeLastingNode(const std::string& templ, const std::string& dir, std::string* error) {
  std::error_code ec;
  if (fs::exists(dir, ec)) return true;
  const std::string temp = dir + ".new-" + std::to_string(getpid());
  fs::remove_all(temp, ec);
  fs::copy(templ, temp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (!ec) fs::rename(temp, dir, ec);
  if (ec) {
    *error = ec.message();
    fs::remove_all(temp, ec);
    return false;
  }
  return true;
}

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// Holds the lock of one identity's call for as long as the session runs; the
// kernel lets go when the session ends, however it ends. False when another
// session holds it.
bool LockIdentity(const std::string& home, long record, std::string* error) {
  std::error_code ec;
  const fs::path dir = fs::path(home) / "locks";
  fs::create_directories(dir, ec);
  const std::string path = (dir / (std::to_string(record) + ".lock")).string();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    error->clear();
    return false;
  }
  return true;  // the descriptor stays open until the session ends
}

}  // namespace

bool RunsInPlace(FrontKind front, const Options& options) {
  return front == FrontKind::kTelnet ||
         (front == FrontKind::kTelnetLogin && options.homeDir.empty());
}

void RunSession(int sock, const SessionPlan& plan) {
  // The listener's signals stop the listener; the session ends when its
  // process group is told to, and must outlive velnode to reap the rest
  // (unless it becomes velnode: then the listener reaps what is left).
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  if (!plan.inPlace) prctl(PR_SET_CHILD_SUBREAPER, 1);
  const Options& o = *plan.options;
  const std::string node = "node " + std::to_string(plan.node) + ": ";

  Arrival who;
  DoorLine line;
  std::string why;
  if (!Front(plan.front).open(sock, &who, &line, &why)) {
    Report(node + why);
    _exit(plan.inPlace ? kSessionEndedEarly : 0);
  }
  // One line for the caller, the reason in the log; the front-end's relay,
  // where there is one, gets to pass the line on before the session ends.
  auto refuse = [&](const std::string& text, const std::string& reason, int status) {
    Report(node + reason);
    WriteAll(line.fd, text + "\r\n");
    close(line.fd);
    if (line.fd != sock) close(sock);
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
    _exit(plan.inPlace ? kSessionEndedEarly : status);
  };
  auto fail = [&](const std::string& reason) {
    refuse("Sorry, this node could not be set up.", reason, 1);
  };

  Caller caller;
  caller.name = o.callerName;
  caller.alias = o.callerAlias;
  std::string tag;
  if (!who.name.empty()) {
    std::string text;
    if (!BindTag(plan.allow, plan.peer, who.tag, who.passCode, &tag, &text, &why)) {
      refuse(text, "refused: " + why, 0);
    }
    caller.name = who.name;
    caller.alias = tag.empty() ? who.name : "[" + tag + "]" + who.name;
    Report(node + Front(plan.front).name + " caller " + caller.alias + " from " +
           AddressText(plan.peer));
  }
  // Digits only (the parser saw to that), never 0, which means a local caller.
  if (!who.speed.empty() && who.speed.size() <= 9 &&
      who.speed.find_first_not_of('0') != std::string::npos) {
    caller.speed = who.speed;
  }
  if (who.rows >= 1 && who.rows <= 255) caller.rows = who.rows;

  // The door code picks the start menu and maybe a template of its own.
  std::string templ = o.templateDir, dropDir = plan.dropDir, menu, nodeName = "node";
  if (plan.codes != nullptr && !who.code.empty()) {
    const DoorCode* code = FindCode(*plan.codes, who.code);
    if (code == nullptr) {
      refuse("There is no door " + who.code + " here.", "refused: unknown door code " + who.code,
             0);
    }
    menu = code->menu;
    if (!code->templateDir.empty()) {
      templ = code->templateDir;
      dropDir = code->dropDir;
      nodeName = LowerCase(code->code) + "-node";
    }
  }

  const bool lasting = !o.homeDir.empty();
  std::string dir = plan.dir;
  long record = 0;
  // Opened once for the call: its start here, its count at the end.
  IdentityStore store;
  if (lasting && !who.name.empty()) {
    Identity identity;
    if (!store.Open((fs::path(o.homeDir) / "identities.db").string(), &why) ||
        !store.BeginCall(tag, who.name, static_cast<long>(time(nullptr)), &identity, &why)) {
      fail("the identity database: " + why);
    }
    record = identity.record;
    caller.record = record;
    if (!LockIdentity(o.homeDir, record, &why)) {
      if (!why.empty()) fail(why);
      refuse("You are on another call here already; please call again when it ends.",
             "refused: " + caller.alias + " is on another call", 0);
    }
  }
  std::error_code ec;
  if (lasting) {
    dir = (fs::path(o.homeDir) / (nodeName + std::to_string(plan.node))).string();
    if (!MakeLastingNode(templ, dir, &why)) fail("cannot make the node " + dir + ": " + why);
  } else {
    fs::copy(templ, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) fail("cannot copy the node template: " + ec.message());
  }
  const fs::path config = fs::path(dir) / o.config;
  if (!RewriteBbsType(config, BbsKeyword(o.drop))) fail("cannot write " + config.string());
  caller.security = o.security;
  caller.minutes = o.minutes;
  caller.node = plan.node;
  caller.socketFd = line.fd;
  const fs::path dropPath = fs::path(dir) / dropDir;
  fs::create_directories(dropPath, ec);
  if (!WriteFreshFile(dropPath / DropFileName(o.drop), DropFileText(o.drop, caller))) {
    fail("cannot write the drop file");
  }
  if (record != 0) {
    Report(node + caller.alias + " is record " + std::to_string(record) + ", node " + dir);
  }

  // One process fewer per caller: the connection is the door's line, and
  // nothing needs doing after the call that the listener cannot do.
  if (plan.inPlace && line.fd == sock && record == 0) RunVelnode(plan, dir, menu, who, line);
  const pid_t runner = fork();
  if (runner < 0) fail("cannot start velnode");
  const auto started = std::chrono::steady_clock::now();
  if (runner == 0) RunVelnode(plan, dir, menu, who, line);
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
  if (record != 0) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    if (!store.EndCall(record, static_cast<long>((seconds + 59) / 60), &why)) {
      Report(node + "the call of record " + std::to_string(record) + " is not counted: " + why);
    }
  }
  _exit(0);
}

}  // namespace listener
