// vellisten: accepts telnet callers on 127.0.0.1 and runs a node for each.
//
// The listener process only accepts, forks and reaps. Each caller gets a
// session process (leader of its own process group, and subreaper of
// everything below it) that negotiates character mode, fills the scratch
// node directory and runs velnode with the socket as the caller's line. The
// listener removes a node's directory once its session process is gone, so a
// directory is never removed under a running door.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "listener/listener.h"

namespace fs = std::filesystem;

namespace {

int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gStop = 0;

void OnSignal(int sig) {
  if (sig == SIGINT || sig == SIGTERM) gStop = 1;
  const int saved = errno;
  const char byte = 0;
  // The pipe is non-blocking: when it is full a wake-up is already pending.
  [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

void Log(const std::string& text) {
  std::fprintf(stdout, "vellisten: %s\n", text.c_str());
  std::fflush(stdout);
}

std::string SelfDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// The bundled demo node: installed, it lies at the same place relative to
// the program wherever the tree was installed (<prefix>/share/velmora/demo
// for <prefix>/bin/vellisten); run from the build tree, it is the source
// tree's demo.
std::string DefaultTemplate() {
  const fs::path self = SelfDirectory();
  std::error_code ec;
  const fs::path installed = (self / VELLISTEN_INSTALLED_TEMPLATE).lexically_normal();
  if (fs::is_directory(installed, ec)) return installed.string();
  if (fs::equivalent(self, VELLISTEN_BUILD_DIR, ec)) return VELLISTEN_SOURCE_TEMPLATE;
  return installed.string();
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The configuration's first two lines, each cut to 255 characters (the rest
// of a longer line skipped, as the door reads them), joined by CR LF: all
// the listener needs of it, read in windows whatever the file's size.
bool ReadHead(const fs::path& p, std::string* out) {
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  out->clear();
  std::string line;
  int lines = 0;
  bool afterCr = false, done = false;
  char buf[65536];
  while (!done) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !done; ++i) {
      const char c = buf[i];
      if (afterCr && c == '\n') {
        afterCr = false;
        continue;
      }
      afterCr = false;
      if (c == '\r' || c == '\n' || c == '\x1a') {
        *out += line + "\r\n";
        line.clear();
        afterCr = c == '\r';
        done = ++lines == 2 || c == '\x1a';
      } else if (line.size() < 255) {
        line += c;
      }
    }
  }
  if (!done) *out += line;
  close(fd);
  return true;
}

// Replaces line 1 (the BBS type) of the node's configuration, copying every
// other byte as it is, in windows, through a temporary renamed over it.
bool RewriteBbsType(const fs::path& p, const std::string& keyword) {
  const int in = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  const fs::path temp = p.string() + ".new";
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = WriteAll(out, keyword);
  bool inFirstLine = true;
  char buf[65536];
  while (ok) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    size_t from = 0;
    if (inFirstLine) {
      while (from < size_t(n) && buf[from] != '\r' && buf[from] != '\n') ++from;
      if (from == size_t(n)) continue;
      inFirstLine = false;
    }
    ok = WriteAll(out, std::string(buf + from, size_t(n) - from));
  }
  // A configuration of one line without a line end gets one.
  if (ok && inFirstLine) ok = WriteAll(out, "\r\n");
  close(in);
  if (close(out) != 0) ok = false;
  if (ok) ok = rename(temp.c_str(), p.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// Writes a fresh file: a symbolic link copied from the template is replaced,
// never written through to the file it names.
bool WriteFile(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  fs::remove(p, ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return !out.fail();
}

struct Node {
  int number = 0;
  std::string dir;
};

// The session process: everything a caller's node needs, then velnode, then
// waits for every process of the node to end.
[[noreturn]] void RunSession(int sock, const Node& node, const listener::Options& o,
                             const std::string& velnode, const std::string& nodeDir) {
  // The listener's signals stop the listener; the session ends when its
  // process group is told to, and must outlive velnode to reap the rest.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  auto fail = [&](const std::string& why) {
    Log("node " + std::to_string(node.number) + ": " + why);
    WriteAll(sock, "Sorry, this node could not be set up.\r\n");
    _exit(1);
  };
  if (!WriteAll(sock, listener::CharacterModeRequest())) _exit(0);

  std::error_code ec;
  fs::copy(o.templateDir, node.dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
           ec);
  if (ec) fail("cannot copy the node template: " + ec.message());
  const fs::path config = fs::path(node.dir) / o.config;
  if (!RewriteBbsType(config, listener::BbsKeyword(o.drop))) {
    fail("cannot write " + config.string());
  }
  listener::Caller caller;
  caller.name = o.callerName;
  caller.alias = o.callerAlias;
  caller.security = o.security;
  caller.minutes = o.minutes;
  caller.node = node.number;
  caller.socketFd = sock;
  const fs::path dropDir = fs::path(node.dir) / nodeDir;
  fs::create_directories(dropDir, ec);
  if (!WriteFile(dropDir / listener::DropFileName(o.drop),
                 listener::DropFileText(o.drop, caller))) {
    fail("cannot write the drop file");
  }

  const pid_t runner = fork();
  if (runner < 0) fail("cannot start velnode");
  if (runner == 0) {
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
    if (chdir(node.dir.c_str()) != 0) _exit(127);
    // The caller's line is inherited by velnode, the door and the doors it
    // runs; everything else the listener holds is close-on-exec.
    fcntl(sock, F_SETFD, 0);
    std::string line = "fd:" + std::to_string(sock) + ",telnet";
    if (!o.charset.empty()) line += "," + o.charset;
    setenv("VELMORA_LINE", line.c_str(), 1);
    execl(velnode.c_str(), velnode.c_str(), "--new-call", "--stdio-doors", o.config.c_str(),
          static_cast<char*>(nullptr));
    std::fprintf(stderr, "vellisten: cannot run %s: %s\n", velnode.c_str(), std::strerror(errno));
    _exit(127);
  }
  // Only the node's own processes keep the connection open, so it closes
  // when the last of them ends.
  close(sock);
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
  Log("node " + std::to_string(node.number) + ": velnode ended with " + std::to_string(result));
  _exit(0);
}

class Listener {
 public:
  Listener(const listener::Options& o, std::string velnode, std::string nodeDir)
      : o_(o), velnode_(std::move(velnode)), nodeDir_(std::move(nodeDir)) {}

  int Run() {
    if (!Listen()) return 1;
    while (!gStop) {
      bool retryAccept = false;
      // Out of descriptors, the pending connection would wake every poll at
      // once: leave it waiting until a node ends, or retry after a second.
      pollfd fds[2] = {{acceptPaused_ ? -1 : listenFd_, POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
      const int ready = poll(fds, 2, acceptPaused_ ? 1000 : -1);
      if (ready == 0) retryAccept = true;
      if (ready < 0) {
        if (errno == EINTR) continue;
        Log(std::string("poll: ") + std::strerror(errno));
        break;
      }
      if (fds[1].revents) DrainSignals();
      Reap(false);
      if (!gStop && ((fds[0].revents & POLLIN) || retryAccept)) Accept();
    }
    Stop();
    return 0;
  }

 private:
  bool Listen() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
      Log(std::string("socket: ") + std::strerror(errno));
      return false;
    }
    int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(o_.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from outside the machine
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        listen(listenFd_, 16) < 0) {
      Log("cannot listen on 127.0.0.1:" + std::to_string(o_.port) + ": " + std::strerror(errno));
      return false;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    Log("listening on 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    return true;
  }

  void DrainSignals() {
    char buf[64];
    while (read(gSignalPipe[0], buf, sizeof buf) > 0) {
    }
  }

  int FreeNode() const {
    for (int n = 1; n <= o_.maxNodes; ++n) {
      bool used = false;
      for (const auto& [pid, node] : sessions_) used = used || node.number == n;
      if (!used) return n;
    }
    return 0;
  }

  void Accept() {
    int sock = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (!acceptPaused_) Log(std::string("cannot take a caller now: ") + std::strerror(errno));
        acceptPaused_ = true;
      }
      return;  // otherwise the caller gave up already
    }
    acceptPaused_ = false;
    Node node;
    node.number = FreeNode();
    if (node.number == 0) {
      WriteAll(sock, "All nodes are busy; please call again later.\r\n");
      close(sock);
      return;
    }
    std::string pattern =
        (fs::path(scratch_) / ("vellisten-node" + std::to_string(node.number) + "-XXXXXX"))
            .string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      Log("cannot make a node directory under " + scratch_ + ": " + std::strerror(errno));
      WriteAll(sock, "Sorry, no node could be set up.\r\n");
      close(sock);
      return;
    }
    node.dir = name.data();
    const pid_t pid = fork();
    if (pid < 0) {
      Log(std::string("fork: ") + std::strerror(errno));
      close(sock);
      RemoveDir(node.dir);
      return;
    }
    if (pid == 0) {
      setpgid(0, 0);
      close(listenFd_);
      close(gSignalPipe[0]);
      close(gSignalPipe[1]);
      RunSession(sock, node, o_, velnode_, nodeDir_);
    }
    setpgid(pid, pid);  // also here, so that a stop right after the fork finds the group
    close(sock);
    sessions_[pid] = node;
    Log("node " + std::to_string(node.number) + ": caller connected, directory " + node.dir);
  }

  void RemoveDir(const std::string& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Reaps ended sessions and removes their directories.
  void Reap(bool block) {
    for (;;) {
      int status = 0;
      pid_t pid = waitpid(-1, &status, block ? 0 : WNOHANG);
      if (pid < 0 && errno == EINTR) continue;
      if (pid <= 0) return;
      auto it = sessions_.find(pid);
      if (it == sessions_.end()) continue;
      // The session reaps everything below it before it ends, so nothing of
      // the node still runs in the directory.
      RemoveDir(it->second.dir);
      acceptPaused_ = false;
      Log("node " + std::to_string(it->second.number) + ": caller gone");
      sessions_.erase(it);
      if (block) return;
    }
  }

  void Stop() {
    close(listenFd_);
    Log("stopping");
    for (const auto& [pid, node] : sessions_) kill(-pid, SIGTERM);
    // Doors get a few seconds to end on their own (the door runs its exit
    // procedure on SIGTERM); then the rest is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!sessions_.empty()) {
      Reap(false);
      if (sessions_.empty()) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd fd = {gSignalPipe[0], POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) > 0) DrainSignals();
    }
    for (const auto& [pid, node] : sessions_) kill(-pid, SIGKILL);
    while (!sessions_.empty()) Reap(true);
  }

 public:
  std::string scratch_;

 private:
  listener::Options o_;
  std::string velnode_;
  std::string nodeDir_;
  int listenFd_ = -1;
  bool acceptPaused_ = false;
  std::map<pid_t, Node> sessions_;
};

}  // namespace

int main(int argc, char** argv) {
  listener::Options options;
  bool help = false, version = false;
  std::string error;
  if (!listener::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, &help,
                              &error, &version)) {
    std::fprintf(stderr, "vellisten: %s\n%s", error.c_str(), listener::kUsage);
    return 2;
  }
  if (help) {
    std::fputs(listener::kUsage, stdout);
    return 0;
  }
  if (version) {
    std::fputs(listener::VersionText().c_str(), stdout);
    return 0;
  }
  if (options.templateDir.empty()) options.templateDir = DefaultTemplate();
  std::string configText;
  std::string nodeDir;
  if (!ReadHead(fs::path(options.templateDir) / options.config, &configText)) {
    std::fprintf(stderr, "vellisten: no %s in the template %s\n", options.config.c_str(),
                 options.templateDir.c_str());
    return 2;
  }
  if (!listener::NodeDirectory(configText, &nodeDir)) {
    std::fprintf(stderr, "vellisten: line 2 of %s must name a directory inside the template\n",
                 options.config.c_str());
    return 2;
  }
  const std::string velnode =
      options.velnode.empty() ? SelfDirectory() + "/velnode" : options.velnode;
  std::string scratch = options.scratchBase;
  if (scratch.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    scratch = tmp && *tmp ? tmp : "/tmp";
  }

  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) < 0) return 1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGCHLD, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Listener l(options, velnode, nodeDir);
  l.scratch_ = scratch;
  return l.Run();
}
