// SPDX-License-Identifier: BSD-2-Clause
#include "platform/watch.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <vector>

#include "platform/host.h"
#include "platform/watchsock.h"

namespace host {
namespace {

constexpr uint8_t kScanAltD = 0x20;
// What a slow client may have waiting before its pictures are dropped and
// it is drawn whole again once it has caught up.
constexpr size_t kMaxQueued = 256 * 1024;
// How long the end of the door waits, for all clients together, for its
// last messages to leave.
constexpr int kEndWaitMs = 500;
constexpr uint8_t kStatusAttr = 0x70;
// A flood from a client costs bounded memory: keys beyond these wait in
// the socket, peers beyond these are turned away.
constexpr size_t kMaxKeys = 256;
constexpr size_t kMaxClients = 16;

class ClientRenderer : public TerminalRenderer {
 public:
  explicit ClientRenderer(std::string* sink) : TerminalRenderer(-1), sink_(sink) {
    followWindowChanges_ = false;
  }
  void SetSize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    Invalidate();
  }
  void Notice(const LocalScreen& screen, const std::string& text) {
    Overlay(screen, kScreenRows, text, kStatusAttr);
  }

 protected:
  void Emit(const std::string& bytes) override { *sink_ += bytes; }
  bool QuerySize(int* rows, int* cols) override {
    if (rows_ <= 0 || cols_ <= 0) return false;
    *rows = rows_;
    *cols = cols_;
    return true;
  }

 private:
  std::string* sink_;
  int rows_ = 0, cols_ = 0;
};

enum class Role { kNew, kControl, kWatch };

struct Client {
  int fd = -1;
  Role role = Role::kNew;
  watch::Reader in;
  Outbox out;
  std::string drawn;  // the renderer's bytes of one flush
  std::unique_ptr<ClientRenderer> renderer;
  std::string notice;
  bool closing = false;  // let go once its last message is out
  bool gone = false;
  bool wantsOut = false;  // registered for writability
  bool pageShown = false;  // the page's mark is on its status row
  bool behind = false;     // its pictures were dropped: drawn whole once caught up
};

class WatchConsole : public Renderer, public KeyboardSource {
 public:
  void Flush(const LocalScreen& screen) override;
  void Finish(const LocalScreen& screen) override {
    if (local_ != nullptr) local_->Finish(screen);
  }
  void Invalidate() override {
    if (local_ != nullptr) local_->Invalidate();
    for (auto& c : clients_)
      if (c->renderer) c->renderer->Invalidate();
  }
  bool KeyWaiting() override;
  int ReadKey() override;
  int PollFd() override;
  int TimeoutMs() override { return localKeys_ != nullptr ? localKeys_->TimeoutMs() : -1; }

  bool Start(int node, const WatchHooks& hooks);
  void Wire();
  void Broadcast(watch::Event event, const std::string& text);
  void End(int exitCode, const std::string& reason);
  bool paging = false;
  std::string callerNotice;
  void EndPage() {
    paging = false;
    // The mark goes with the next picture.
    for (auto& c : clients_)
      if (c->renderer && c->pageShown) {
        c->pageShown = false;
        c->renderer->Invalidate();
      }
  }
  std::string pageFrom;

 private:
  void Service();
  void AcceptAll();
  void ReadClient(Client& c);
  void Handle(Client& c, watch::Msg type, const std::string& payload);
  void Attach(Client& c, const std::string& payload);
  void Key(Client& c, const std::string& payload);
  void QueuePicture(Client& c, const std::string& message);
  void QueueWords(Client& c, const std::string& message);
  void Pump(Client& c);
  void Drain(Client& c, int64_t deadline);
  void FlushClient(Client& c, const LocalScreen& screen);
  // A client to be drawn whole (attached, resized) is drawn at once: the
  // message may have been read after the wait's flush, and the wait may
  // last until the next minute.
  void DrawNow(Client& c) { FlushClient(c, TheHost().screen); }
  void Drop(Client& c, const std::string& why);
  void Sweep();
  void Adopt(int fd, Role role);
  void Register(int fd, uint32_t events, int op);
  void Log(const std::string& text) {
    if (hooks_.log != nullptr) hooks_.log(text);
  }
  bool HasController() const;
  std::string Status() const;

  WatchHooks hooks_;
  int node_ = 0;
  std::string ownPath_;  // the socket file this door made, when it made one
  int epoll_ = -1, listen_ = -1, channel_ = -1;
  int localFd_ = -1;  // the local keyboard's descriptor as registered
  Renderer* local_ = nullptr;
  KeyboardSource* localKeys_ = nullptr;
  std::vector<std::unique_ptr<Client>> clients_;
  std::deque<uint8_t> keys_;
  int sticky_ = 0;  // 1: the local keyboard owes a scan code, 2: a client does
  bool wired_ = false;
};

// Never destroyed: the exit handlers that finish the picture run after
// the statics are gone.
WatchConsole& Console() {
  static WatchConsole* console = new WatchConsole;
  return *console;
}
bool active = false;

void WatchConsole::Register(int fd, uint32_t events, int op) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  ::epoll_ctl(epoll_, op, fd, &ev);
}

bool WatchConsole::Start(int node, const WatchHooks& hooks) {
  hooks_ = hooks;
  node_ = node;
  const std::vector<int> handed = DescriptorList(GetEnv(kWatchFdsVariable));
  if (handed.size() == 2) {
    listen_ = handed[0];
    channel_ = handed[1];
    // Handed on to the door only: never to the programs it runs.
    UnshareDescriptor(listen_);
    UnshareDescriptor(channel_);
  } else {
    const std::string dir = GetEnv("VELMORA_WATCH_DIR");
    if (dir.empty()) return false;
    std::string error;
    listen_ = ListenWatchSocket(dir, node, &error);
    if (listen_ < 0) {
      Log("no console socket: " + error);
      return false;
    }
    ownPath_ = WatchSocketPath(dir, node);
  }
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return false;
  Register(listen_, EPOLLIN, EPOLL_CTL_ADD);
  // Clients attached before the hand-off: the menus are back, drawn whole.
  for (int fd : DescriptorList(GetEnv(kWatchControlVariable))) Adopt(fd, Role::kControl);
  for (int fd : DescriptorList(GetEnv(kWatchWatchersVariable))) Adopt(fd, Role::kWatch);
  // Not inherited by the programs the door runs (a shell, a door).
  for (const char* name : {kWatchFdsVariable, kWatchControlVariable, kWatchWatchersVariable})
    ::unsetenv(name);
  Wire();
  return true;
}

void WatchConsole::Adopt(int fd, Role role) {
  UnshareDescriptor(fd);
  auto c = std::make_unique<Client>();
  c->fd = fd;
  c->role = role;
  c->renderer = std::make_unique<ClientRenderer>(&c->drawn);
  Register(fd, EPOLLIN, EPOLL_CTL_ADD);
  QueueWords(*c, watch::Frame(watch::Msg::kEvent, std::string(1, char(watch::Event::kMenuBack))));
  clients_.push_back(std::move(c));
}

void WatchConsole::Wire() {
  Host& h = TheHost();
  if (h.renderer != this) local_ = h.renderer;
  if (h.keyboard != this) localKeys_ = h.keyboard;
  h.renderer = this;
  h.keyboard = this;
  wired_ = true;
}

int WatchConsole::PollFd() {
  // The local keyboard's descriptor goes away at the end of a pipe.
  const int fd = localKeys_ != nullptr ? localKeys_->PollFd() : -1;
  if (fd != localFd_) {
    if (localFd_ >= 0) Register(localFd_, 0, EPOLL_CTL_DEL);
    if (fd >= 0) Register(fd, EPOLLIN, EPOLL_CTL_ADD);
    localFd_ = fd;
  }
  return epoll_;
}

bool WatchConsole::KeyWaiting() {
  Service();
  if (sticky_ == 2) return !keys_.empty();
  if (localKeys_ != nullptr && localKeys_->KeyWaiting()) return true;
  return !keys_.empty();
}

int WatchConsole::ReadKey() {
  const bool fromLocal = sticky_ == 1 || (sticky_ == 0 && localKeys_ != nullptr && localKeys_->KeyWaiting());
  int key = 0;
  if (fromLocal) {
    key = localKeys_->ReadKey();
  } else if (!keys_.empty()) {
    key = keys_.front();
    keys_.pop_front();
  }
  // An extended key's scan code comes from the side that gave its 0.
  sticky_ = sticky_ != 0 ? 0 : key == 0 ? (fromLocal ? 1 : 2) : 0;
  return key;
}

void WatchConsole::Service() {
  // Only what the kernel says is ready is looked at: the menus ask whether
  // a key waits between the lines of a long screen.
  epoll_event events[16];
  const int n = ::epoll_wait(epoll_, events, 16, 0);
  if (n <= 0) return;
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    if (fd == listen_) {
      AcceptAll();
      continue;
    }
    for (auto& c : clients_)
      if (c->fd == fd && !c->gone) {
        if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) ReadClient(*c);
        Pump(*c);
      }
  }
  Sweep();
}

void WatchConsole::AcceptAll() {
  for (int i = 0; i < 16; ++i) {
    bool allowed = false;
    unsigned uid = 0;
    const int fd = AcceptWatchPeer(listen_, &allowed, &uid);
    if (fd < 0) return;
    auto c = std::make_unique<Client>();
    c->fd = fd;
    Register(fd, EPOLLIN, EPOLL_CTL_ADD);
    if (allowed && clients_.size() >= kMaxClients) {
      Log("console attach refused: " + std::to_string(kMaxClients) + " clients already");
      QueueWords(*c, watch::Frame(watch::Msg::kRefused, "too many clients on this node"));
      c->closing = true;
    } else if (!allowed) {
      Log("console attach refused: user id " + std::to_string(uid) + " is neither the door's nor root");
      QueueWords(*c, watch::Frame(watch::Msg::kRefused, "only the door's own user or root may attach"));
      c->closing = true;
    }
    clients_.push_back(std::move(c));
  }
}

void WatchConsole::ReadClient(Client& c) {
  char buffer[4096];
  for (int i = 0; i < 16 && !c.gone; ++i) {
    bool failed = false;
    const long n = ReadSome(c.fd, buffer, sizeof buffer, &failed);
    if (n == 0 || failed) {
      if (c.role != Role::kNew) Log(std::string("console detached (") + (c.role == Role::kControl ? "control" : "watch") + ")");
      c.gone = true;
      return;
    }
    if (n < 0) return;
    if (c.closing) continue;  // a refused peer's words are not read
    c.in.Feed(buffer, size_t(n));
    watch::Msg type;
    std::string payload;
    while (!c.gone && !c.closing && c.in.Next(type, payload)) Handle(c, type, payload);
    if (c.in.Broken()) Drop(c, "a malformed message");
  }
}

bool WatchConsole::HasController() const {
  for (const auto& c : clients_)
    if (!c->gone && c->role == Role::kControl) return true;
  return false;
}

std::string WatchConsole::Status() const {
  std::string s = watch::StatusField("node", std::to_string(node_));
  if (hooks_.status != nullptr) s += hooks_.status();
  int watchers = 0;
  bool control = false;
  for (const auto& c : clients_) {
    if (c->gone) continue;
    if (c->role == Role::kControl) control = true;
    if (c->role == Role::kWatch) ++watchers;
  }
  s += watch::StatusField("paging", paging ? "yes" : "no");
  s += watch::StatusField("controlled", control ? "yes" : "no");
  s += watch::StatusField("watchers", std::to_string(watchers));
  return s;
}

void WatchConsole::Handle(Client& c, watch::Msg type, const std::string& payload) {
  switch (type) {
    case watch::Msg::kAttach:
      if (c.role == Role::kNew) Attach(c, payload);
      break;
    case watch::Msg::kKey:
      Key(c, payload);
      break;
    case watch::Msg::kSize:
      if (c.renderer && payload.size() == 2) {
        c.renderer->SetSize(uint8_t(payload[0]), uint8_t(payload[1]));
        DrawNow(c);
      }
      break;
    case watch::Msg::kStatusAsk:
      QueueWords(c, watch::Frame(watch::Msg::kStatus, Status()));
      if (c.role == Role::kNew) c.closing = true;
      break;
    default:
      Drop(c, "a message only a node sends");
  }
}

void WatchConsole::Attach(Client& c, const std::string& payload) {
  if (payload.size() != 3) return Drop(c, "a malformed attach");
  const bool control = payload[0] == 'c';
  if (control && HasController()) {
    Log("console attach refused: another sysop controls the console");
    QueueWords(c, watch::Frame(watch::Msg::kRefused,
                          "another sysop controls this node's console; attach with --watch to watch"));
    c.closing = true;
    return;
  }
  c.role = control ? Role::kControl : Role::kWatch;
  if (control) {
    const std::string notice = GetEnv("VELMORA_WATCH_NOTICE");
    if (!notice.empty()) callerNotice = notice == "1" ? "Your sysop is watching." : notice.substr(0, 200);
  }
  c.renderer = std::make_unique<ClientRenderer>(&c.drawn);
  c.renderer->SetSize(uint8_t(payload[1]), uint8_t(payload[2]));
  Log(std::string("console attached (") + (control ? "control" : "watch") + ")");
  DrawNow(c);
}

void WatchConsole::Key(Client& c, const std::string& payload) {
  // One key: a byte, or NUL and a scan code (a lone NUL would leave the
  // keyboard waiting for a scan code that never comes).
  if (c.role != Role::kControl || payload.empty() ||
      payload.size() != (payload[0] == 0 ? 2u : 1u))
    return;
  if (payload.size() == 2 && payload[0] == 0 && uint8_t(payload[1]) == kScanAltD) {
    Log("console: Alt+D refused over the console socket");
    c.notice = " Alt+D (the shell) is not offered over the console socket.";
    return;
  }
  if (keys_.size() + payload.size() > kMaxKeys) return;
  for (char b : payload) keys_.push_back(uint8_t(b));
}

void WatchConsole::QueuePicture(Client& c, const std::string& message) {
  if (c.gone || message.empty()) return;
  if (c.out.PictureBytes() > 0 && c.out.PictureBytes() + message.size() > kMaxQueued && c.renderer) {
    // Too far behind: the pictures waiting are dropped, and the client is
    // drawn whole once it has caught up. No pictures waiting: a whole
    // picture is always taken.
    c.out.DropPictures();
    c.renderer->Invalidate();
    c.behind = true;
    return;
  }
  c.out.QueuePicture(message);
}

void WatchConsole::QueueWords(Client& c, const std::string& message) {
  if (c.gone || message.empty()) return;
  if (!c.out.QueueWords(message)) Drop(c, "it takes no messages");
}

void WatchConsole::Pump(Client& c) {
  if (!c.gone && !c.out.Pump(c.fd)) c.gone = true;
  if (!c.gone && c.closing && c.out.Empty()) c.gone = true;
  // Caught up after pictures were dropped: drawn whole now, not at the
  // door's next change, which may be long in coming.
  if (!c.gone && c.behind && c.out.Empty()) {
    c.behind = false;
    FlushClient(c, TheHost().screen);
  }
  const bool want = !c.gone && !c.out.Empty();
  if (!c.gone && want != c.wantsOut) {
    Register(c.fd, EPOLLIN | (want ? EPOLLOUT : 0u), EPOLL_CTL_MOD);
    c.wantsOut = want;
  }
}

void WatchConsole::Drop(Client& c, const std::string& why) {
  Log("console client dropped: " + why);
  c.gone = true;
}

void WatchConsole::Sweep() {
  for (size_t i = 0; i < clients_.size();) {
    if (!clients_[i]->gone) {
      ++i;
      continue;
    }
    Register(clients_[i]->fd, 0, EPOLL_CTL_DEL);
    CloseDescriptor(clients_[i]->fd);
    clients_.erase(clients_.begin() + long(i));
  }
}

void WatchConsole::FlushClient(Client& c, const LocalScreen& screen) {
  if (c.gone || !c.renderer || c.role == Role::kNew || c.behind) return;
  c.renderer->Flush(screen);
  // The page's mark stays on the status row while the caller pages.
  if (paging && (!c.drawn.empty() || !c.pageShown)) {
    c.notice = " PAGE: " + pageFrom + " is paging the sysop.  F10 answers.";
    c.pageShown = true;
  }
  if (!c.notice.empty()) {
    c.renderer->Notice(screen, c.notice);
    c.notice.clear();
  }
  // One picture in messages of the largest size.
  for (size_t at = 0; at < c.drawn.size(); at += watch::kMaxPayload)
    QueuePicture(c, watch::Frame(watch::Msg::kScreen, std::string_view(c.drawn).substr(at, watch::kMaxPayload)));
  c.drawn.clear();
  Pump(c);
}

void WatchConsole::Flush(const LocalScreen& screen) {
  if (local_ != nullptr) local_->Flush(screen);
  for (auto& c : clients_) FlushClient(*c, screen);
  Sweep();
}

void WatchConsole::Broadcast(watch::Event event, const std::string& text) {
  for (auto& c : clients_)
    if (!c->gone && c->role != Role::kNew) {
      QueueWords(*c, watch::Frame(watch::Msg::kEvent, std::string(1, char(event)) + text));
      Pump(*c);
    }
  Sweep();
}

void WatchConsole::Drain(Client& c, int64_t deadline) {
  for (;;) {
    Pump(c);
    if (c.gone || c.out.Empty()) return;
    const int64_t left = deadline - TheHost().clock->MonotonicMs();
    if (left <= 0) return;
    WaitWritable(c.fd, int(left));
  }
}

void WatchConsole::End(int exitCode, const std::string& reason) {
  Host& h = TheHost();
  Flush(h.screen);
  const bool handBack = exitCode == 1 && channel_ >= 0;
  // The last words are given a moment to leave, never a hang.
  const int64_t deadline = h.clock->MonotonicMs() + kEndWaitMs;
  for (auto& c : clients_) {
    if (c->gone) continue;
    // The pictures still waiting are not needed: the door of the menus
    // draws a handed client whole, and the others are ended.
    c->out.DropPictures();
    c->behind = false;
    const bool handing = handBack && c->role != Role::kNew;
    if (!handing)
      QueueWords(*c, watch::Frame(watch::Msg::kEnd, exitCode == 1 ? "the call went on to a door of the menus" : reason));
    Drain(*c, deadline);
    if (!handing || c->gone) continue;
    // Handed over only between whole messages, or the next door's would
    // land in the middle of one.
    if (!c->out.Empty()) {
      Log("console client let go at the hand-off: it took nothing for " + std::to_string(kEndWaitMs) + " ms");
    } else if (!SendDescriptor(channel_, c->fd, c->role == Role::kControl ? "c" : "w")) {
      Log("console client let go at the hand-off: the node runner's channel took nothing");
    }
  }
  for (auto& c : clients_) CloseDescriptor(c->fd);
  clients_.clear();
  // The host's own renderer and keyboard again, for what is left of the end.
  if (h.renderer == this) h.renderer = local_;
  if (h.keyboard == this) h.keyboard = localKeys_;
  // A socket of its own goes with the door; the runner's stays for the call.
  if (!ownPath_.empty()) RemoveSocketFile(ownPath_);
}

}  // namespace

void StartWatch(int node, const WatchHooks& hooks) {
  if (active) return;
  active = Console().Start(node, hooks);
}

bool WatchActive() { return active; }

void WatchRewire() {
  if (active) Console().Wire();
}

void WatchEvent(watch::Event event, const std::string& text) {
  if (!active) return;
  if (event == watch::Event::kPage) {
    Console().paging = true;
    Console().pageFrom = text;
  }
  Console().Broadcast(event, text);
}

std::string WatchTakeCallerNotice() {
  if (!active) return {};
  std::string text;
  text.swap(Console().callerNotice);
  return text;
}

void WatchPageOver() {
  if (!active) return;
  Console().EndPage();
}

void WatchEnd(int exitCode, const std::string& reason) {
  if (!active) return;
  Console().End(exitCode, reason);
  active = false;
}

}  // namespace host
