// SPDX-License-Identifier: BSD-2-Clause
// The listener process only accepts, forks and reaps. Each caller gets a
// session process, leader of its own process group: either it stays the
// subreaper of everything below it, or, where it has nothing left to do
// after the handshake, it becomes velnode. The listener is a subreaper too,
// so what a node leaves behind comes back to it; it frees a node and removes
// its scratch directory once the session process and every process left in
// its group are gone, so a directory is never removed under a running door.
#include "listener/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>

#include "listener/fdio.h"
#include "listener/addresslimit.h"
#include "listener/nodepool.h"
#include "listener/report.h"
#include "listener/session.h"
#include "listener/ws_front.h"

namespace fs = std::filesystem;

namespace listener {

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

bool CatchSignals() {
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) < 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGCHLD, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void DrainSignals() {
  char buf[64];
  while (read(gSignalPipe[0], buf, sizeof buf) > 0) {
  }
}

struct Listening {
  int fd = -1;
  FrontKind front = FrontKind::kTelnet;
};

// A socket on the address given (127.0.0.1 unless the sysop chose another
// with an allow file); -1 when it cannot be had (logged).
int ListenOn(const std::string& address, const Endpoint& e) {
  Address a;
  ParseAddress(address, &a);
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (a.v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(e.port));
    std::memcpy(&in6->sin6_addr, a.bytes.data(), 16);
    size = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(e.port));
    std::memcpy(&in4->sin_addr, a.bytes.data(), 4);
    size = sizeof *in4;
  }
  const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    Report(std::string("socket: ") + std::strerror(errno));
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The largest queue the system allows (the kernel caps the figure at
  // net.core.somaxconn): callers arriving together wait there for their
  // turn instead of finding the door shut.
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), size) < 0 || listen(fd, INT_MAX) < 0) {
    Report("cannot listen on " + address + ":" + std::to_string(e.port) + ": " +
           std::strerror(errno));
    close(fd);
    return -1;
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size);
  const int port = ntohs(a.v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                              : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  Report("listening on " + address + ":" + std::to_string(port) + " (" + Front(e.front).name +
         ")");
  return fd;
}

// A socket the service manager opened: it must be a listening stream
// socket; outside loopback only callers the allow file checks may use it.
int Inherited(const Endpoint& e) {
  int type = 0, listening = 0;
  socklen_t size = sizeof type;
  if (getsockopt(e.fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM ||
      (size = sizeof listening, getsockopt(e.fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size)) !=
          0 ||
      !listening) {
    Report("descriptor " + std::to_string(e.fd) + " from the service manager is no listening socket");
    return -1;
  }
  fcntl(e.fd, F_SETFD, FD_CLOEXEC);
  fcntl(e.fd, F_SETFL, fcntl(e.fd, F_GETFL) | O_NONBLOCK);
  sockaddr_storage storage{};
  size = sizeof storage;
  getsockname(e.fd, reinterpret_cast<sockaddr*>(&storage), &size);
  Report("listening on the service manager's socket " + std::to_string(e.fd) + " (" +
         Front(e.front).name + ")");
  return e.fd;
}

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxPendingWeb = 32;

// A web connection whose request is not yet whole: it takes no node until
// it asks for a call.
struct PendingWeb {
  int fd = -1;
  Address from;
  Clock::time_point deadline;    // the request must be whole by then
  Clock::time_point quietUntil;  // unwatched: half a head seen, looked at again then
  bool watched = false;          // its news come through PendingNews
};

// Which pending web connections have new bytes. A half head stays on the
// socket (peeked, for the process that takes the caller), so the socket
// stays readable and a plain poll would wake at once; an edge-triggered
// epoll set reports each arrival once, and sleeps while nothing comes.
class PendingNews {
 public:
  PendingNews() : fd_(epoll_create1(EPOLL_CLOEXEC)) {}
  ~PendingNews() {
    if (fd_ >= 0) close(fd_);
  }
  PendingNews(const PendingNews&) = delete;
  PendingNews& operator=(const PendingNews&) = delete;

  // -1 when no set could be made: the loop then looks on a timer.
  int Fd() const { return fd_; }
  bool Watch(int sock) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = sock;
    return fd_ >= 0 && epoll_ctl(fd_, EPOLL_CTL_ADD, sock, &ev) == 0;
  }
  // Before the socket is closed or handed on: a forked process keeps it
  // open, and its bytes must not wake the loop.
  void Forget(int sock) {
    if (fd_ >= 0) epoll_ctl(fd_, EPOLL_CTL_DEL, sock, nullptr);
  }
  // In a process forked from the loop, which never waits on it.
  void CloseInChild() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // The sockets with news since the last call.
  std::set<int> Take() {
    std::set<int> news;
    epoll_event events[kMaxPendingWeb];
    if (fd_ < 0) return news;
    const int n = epoll_wait(fd_, events, static_cast<int>(kMaxPendingWeb), 0);
    for (int i = 0; i < n; ++i) news.insert(events[i].data.fd);
    return news;
  }

 private:
  int fd_;
};
constexpr size_t kMaxPageProcesses = 16;

class Server {
 public:
  explicit Server(const ServerPlan& plan)
      : plan_(plan),
        pool_(NodesAllowed(plan.options.maxNodes)),
        addresses_(plan.options.perAddress) {}

  int Run() {
    for (const Endpoint& e : plan_.endpoints) {
      const int fd = e.fd >= 0 ? Inherited(e) : ListenOn(plan_.options.listenAddress, e);
      if (fd < 0) return 1;
      listening_.push_back({fd, e.front});
    }
    while (!gStop) {
      // Out of descriptors, a pending connection would wake every poll at
      // once: leave it waiting until a node ends, or retry after a second.
      std::vector<pollfd> fds;
      fds.push_back({gSignalPipe[0], POLLIN, 0});
      for (const Listening& l : listening_) fds.push_back({acceptPaused_ ? -1 : l.fd, POLLIN, 0});
      const auto now = Clock::now();
      auto wake = Clock::time_point::max();
      // Where each pending connection's readiness is: the news set's entry
      // for the watched, an entry of its own for the others.
      std::vector<size_t> pendingAt;
      size_t newsAt = 0;
      for (const PendingWeb& p : pending_) {
        wake = std::min(wake, p.deadline);
        if (p.watched) {
          if (newsAt == 0) {
            newsAt = fds.size();
            fds.push_back({news_.Fd(), POLLIN, 0});
          }
          pendingAt.push_back(newsAt);
          continue;
        }
        const bool quiet = p.quietUntil > now;
        pendingAt.push_back(fds.size());
        fds.push_back({quiet ? -1 : p.fd, POLLIN, 0});
        if (quiet) wake = std::min(wake, p.quietUntil);
      }
      int timeout = acceptPaused_ ? 1000 : -1;
      if (wake != Clock::time_point::max()) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
        timeout = static_cast<int>(std::clamp<long long>(ms, 0, timeout < 0 ? 60000 : timeout));
      }
      const int ready = poll(fds.data(), fds.size(), timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        Report(std::string("poll: ") + std::strerror(errno));
        break;
      }
      if (fds[0].revents) DrainSignals();
      Reap(false);
      LookAtPending(fds, pendingAt, newsAt);
      for (size_t i = 0; i < listening_.size() && !gStop; ++i) {
        // Every caller waiting at this wake, not one per wake.
        if ((fds[i + 1].revents & POLLIN) || (ready == 0 && acceptPaused_))
          while (!gStop && Accept(listening_[i])) {
          }
      }
    }
    Stop();
    return 0;
  }

 private:
  // Takes one waiting caller; false when none is left waiting (or none can
  // be taken now).
  bool Accept(const Listening& l) {
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    const int sock = accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC);
    if (sock < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (!acceptPaused_) Report(std::string("cannot take a caller now: ") + std::strerror(errno));
        acceptPaused_ = true;
        return false;
      }
      // A caller who gave up already is passed over; the queue's end stops.
      return errno == ECONNABORTED || errno == EINTR || errno == EPROTO;
    }
    acceptPaused_ = false;
    const FrontEnd& front = Front(l.front);
    const Address from = AddressOf(peer);
    if (plan_.checkAllow ? !AddressAllowed(plan_.allow, from) : !IsLoopback(from)) {
      Report("refused " + AddressText(from) + ": not in the allow file");
      WriteAll(sock, front.refusal("This address may not call here."));
      close(sock);
      return true;
    }
    // Silent connections from one address must not hold every node. A BBS's
    // gate (RLogin, the login line) is exempt: all of its callers come from
    // its address, its handshake has a deadline, and one call per identity
    // bounds them.
    const std::string address = AddressText(from);
    // The web's TLS proxy is every web caller's address, as a gate is.
    const bool gate = l.front == FrontKind::kRlogin || l.front == FrontKind::kTelnetLogin ||
                      (l.front == FrontKind::kWebSocket && !plan_.options.wsProxy.empty() &&
                       address == plan_.options.wsProxy);
    if (!gate && !addresses_.MayTake(address)) {
      WriteAll(sock, front.refusal("All nodes are busy; please call again later."));
      close(sock);
      Report("a caller from " + address + " refused: it holds " +
             std::to_string(plan_.options.perAddress) + " node(s) already");
      return true;
    }
    if (l.front == FrontKind::kWebSocket) {
      if (pending_.size() >= kMaxPendingWeb) {
        close(sock);
        return true;
      }
      const auto now = Clock::now();
      pending_.push_back({sock, from, now + std::chrono::seconds(10), now, news_.Watch(sock)});
      return true;
    }
    StartCall(sock, l.front, from, nullptr, 0);
    return true;
  }

  // The pending web connections that have something to say (the poll's
  // entry `at[i]` for the i-th; for the watched, the news set's at `newsAt`)
  // or waited too long.
  void LookAtPending(const std::vector<pollfd>& fds, const std::vector<size_t>& at,
                     size_t newsAt) {
    const auto now = Clock::now();
    const std::set<int> news =
        newsAt != 0 && fds[newsAt].revents ? news_.Take() : std::set<int>();
    std::vector<PendingWeb> still;
    for (size_t i = 0; i < pending_.size(); ++i) {
      PendingWeb p = pending_[i];
      const bool spoke = p.watched ? news.count(p.fd) != 0 : fds[at[i]].revents != 0;
      if (!spoke) {
        if (now >= p.deadline) {
          news_.Forget(p.fd);
          close(p.fd);
        } else {
          still.push_back(p);
        }
        continue;
      }
      ws::HttpRequest request;
      size_t used = 0;
      const WebRequest what = PeekWebRequest(p.fd, &request, &used);
      if (what == WebRequest::kIncomplete) {
        // The watched sleep until more comes; the others are looked at again
        // after a pause, their half head still making them readable.
        if (!p.watched) p.quietUntil = now + std::chrono::milliseconds(100);
        still.push_back(p);
        continue;
      }
      news_.Forget(p.fd);
      switch (what) {
        case WebRequest::kIncomplete:
          break;
        case WebRequest::kGone:
          close(p.fd);
          break;
        case WebRequest::kCall:
          StartCall(p.fd, FrontKind::kWebSocket, p.from, &request, used);
          break;
        case WebRequest::kPage:
        case WebRequest::kBad:
          StartPage(p.fd);
          break;
      }
    }
    pending_ = std::move(still);
  }

  // What a process forked from the loop must not hold: other callers'
  // connections would stay open while it lives.
  void CloseInChild(int keep) {
    for (const Listening& other : listening_) close(other.fd);
    for (const PendingWeb& p : pending_) {
      if (p.fd != keep) close(p.fd);
    }
    news_.CloseInChild();
    close(gSignalPipe[0]);
    close(gSignalPipe[1]);
  }

  // A page request, answered by a process of its own without a node.
  void StartPage(int sock) {
    if (pages_.size() >= kMaxPageProcesses) {
      WriteAll(sock, ws::HttpResponse(503, "text/plain", "busy\n"));
      close(sock);
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      CloseInChild(sock);
      ServeWebPage(sock, plan_.options);
    }
    if (pid > 0) {
      setpgid(pid, pid);
      pages_.insert(pid);
    }
    close(sock);
  }

  // A caller for a node: `request` is a web call's head, still on the socket.
  void StartCall(int sock, FrontKind kind, const Address& from, const ws::HttpRequest* request,
                 size_t used) {
    const FrontEnd& front = Front(kind);
    auto refuse = [&](const std::string& text) {
      if (request != nullptr) {
        std::string head(used, '\0');
        if (recv(sock, head.data(), used, MSG_WAITALL | MSG_DONTWAIT) == ssize_t(used)) {
          WriteAll(sock, WebRefusal(*request, plan_.options, text));
        }
      } else {
        WriteAll(sock, front.refusal(text));
      }
      close(sock);
    };
    int node = pool_.Take();
    if (node == 0) {
      // A session that has just ended (a caller refused at once, say) may
      // not be reaped yet: its node is free before this caller is told it
      // is busy.
      Reap(false);
      node = pool_.Take();
    }
    if (node == 0) {
      refuse("All nodes are busy; please call again later.");
      return;
    }
    const std::string dir = MakeNodeDir(node);
    if (dir.empty()) {
      refuse("Sorry, no node could be set up.");
      pool_.Free(node);
      return;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      Report(std::string("fork: ") + std::strerror(errno));
      // A caller never meets silence: the busy text, then the hang-up.
      refuse("All nodes are busy; please call again later.");
      RemoveDir(dir);
      pool_.Free(node);
      return;
    }
    if (pid == 0) {
      setpgid(0, 0);
      CloseInChild(sock);
      SessionPlan session;
      session.options = &plan_.options;
      session.velnode = plan_.velnode;
      session.dropDir = plan_.dropDir;
      session.front = kind;
      session.node = node;
      session.dir = dir;
      session.peer = from;
      session.allow = plan_.checkAllow ? &plan_.allow : nullptr;
      session.codes = plan_.checkCodes ? &plan_.codes : nullptr;
      session.inPlace = RunsInPlace(kind, plan_.options);
      RunSession(sock, session);
    }
    if (RunsInPlace(kind, plan_.options)) inPlace_.insert(pid);
    setpgid(pid, pid);  // also here, so that a stop right after the fork finds the group
    close(sock);
    pool_.Attach(node, pid, dir);
    addresses_.Hold(pid, AddressText(from));
    Report("node " + std::to_string(node) + ": caller connected" +
           (plan_.options.homeDir.empty() ? ", directory " + dir : "") + " from " +
           AddressText(from));
  }

  // The nodes the process limit leaves room for: each caller runs three
  // processes (the session, velnode and the door), and a door's batch one
  // more; the descriptor limit is raised to its ceiling for the bursts of
  // callers taken at one wake. Logged when it cuts `wanted`.
  static int NodesAllowed(int wanted) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }
    rlimit procs{};
    if (getrlimit(RLIMIT_NPROC, &procs) != 0 || procs.rlim_cur == RLIM_INFINITY) return wanted;
    const rlim_t room = procs.rlim_cur / 4;
    if (room >= rlim_t(wanted)) return wanted;
    const int nodes = std::max(1, static_cast<int>(room));
    Report("nodes limited to " + std::to_string(nodes) + " of " + std::to_string(wanted) +
           ": the process limit (ulimit -u) is " + std::to_string(procs.rlim_cur) +
           ", four for each caller");
    return nodes;
  }

  // A fresh scratch directory for the node; empty when none could be made.
  // Lasting nodes are the session's to find or make.
  std::string MakeNodeDir(int node) {
    if (!plan_.options.homeDir.empty()) return plan_.options.homeDir;
    std::string pattern =
        (fs::path(plan_.scratch) / ("vellisten-node" + std::to_string(node) + "-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      Report("cannot make a node directory under " + plan_.scratch + ": " + std::strerror(errno));
      return {};
    }
    return name.data();
  }

  void RemoveDir(const std::string& dir) {
    if (!plan_.options.homeDir.empty()) return;  // a lasting node stays
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Reaps ended sessions and removes their directories; false when no
  // process was left to reap.
  bool Reap(bool block) {
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, block ? 0 : WNOHANG);
      if (pid < 0 && errno == EINTR) continue;
      if (pid <= 0) {
        EndLingering();
        return pid == 0;
      }
      if (pages_.erase(pid) == 0 && pool_.Holds(pid)) {
        addresses_.Release(pid);
        if (inPlace_.erase(pid) != 0) {
          const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          if (result != kSessionEndedEarly)
            Report("node " + std::to_string(pool_.NumberOf(pid)) + ": velnode ended with " +
                   std::to_string(result));
        }
        // A session that became velnode reaped nothing below it: the node
        // ends with the last process of its group.
        lingering_.insert(pid);
      }
      // Also what a node left behind, handed to the listener when its
      // parent ended.
      EndLingering();
      if (block) return true;
    }
  }

  // Frees the nodes whose process group is empty now.
  void EndLingering() {
    for (auto it = lingering_.begin(); it != lingering_.end();) {
      if (kill(-*it, 0) == 0 || errno == EPERM) {
        ++it;
        continue;
      }
      NodeSlot slot;
      if (pool_.Release(*it, &slot)) {
        RemoveDir(slot.dir);
        acceptPaused_ = false;
        Report("node " + std::to_string(slot.number) + ": caller gone");
      }
      it = lingering_.erase(it);
    }
  }

  void Stop() {
    for (const Listening& l : listening_) close(l.fd);
    for (const PendingWeb& p : pending_) close(p.fd);
    pending_.clear();
    for (pid_t pid : pages_) kill(-pid, SIGKILL);
    Report("stopping");
    for (long pid : pool_.Sessions()) kill(-static_cast<pid_t>(pid), SIGTERM);
    // Doors get a few seconds to end on their own (the door runs its exit
    // procedure on SIGTERM); then the rest is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pool_.Idle()) {
      Reap(false);
      if (pool_.Idle()) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd fd = {gSignalPipe[0], POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) > 0) DrainSignals();
    }
    for (long pid : pool_.Sessions()) kill(-static_cast<pid_t>(pid), SIGKILL);
    while (!pool_.Idle() && Reap(true)) {
    }
  }

  const ServerPlan& plan_;
  NodePool pool_;
  AddressLimit addresses_;
  std::vector<Listening> listening_;
  std::vector<PendingWeb> pending_;
  PendingNews news_;
  std::set<pid_t> pages_;
  std::set<pid_t> inPlace_;    // sessions that became velnode
  std::set<pid_t> lingering_;  // ended sessions whose group may still run
  bool acceptPaused_ = false;
};

}  // namespace

int Serve(const ServerPlan& plan) {
  if (!CatchSignals()) return 1;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  return Server(plan).Run();
}

}  // namespace listener
