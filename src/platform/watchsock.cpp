// SPDX-License-Identifier: BSD-2-Clause
#include "platform/watchsock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fdcheck.h"

namespace host {
namespace {

// Opens, accepts and connects Unix sockets for the console, moves bytes over them, and hands open
// descriptors to another process over a datagram pair. Outgoing messages wait in an Outbox, where
// words overtake pictures that have not been started, and Pump writes from the front until the
// socket takes no more. The functions that return a new descriptor leave it to their caller to
// close, and give -1 when there is none.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // One byte of sun_path has to stay zero to end the name: where it holds 108 bytes, 107 is the
  // longest path.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

std::string Why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// True when a live node answers on the socket file.
bool Answers(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return false;
  // Never waits: a node whose queue of clients is full (its door runs a
  // program and accepts nothing) is live all the same.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // A leftover file with no listener behind it refuses the connection, which counts as not live
  // and lets ListenWatchSocket remove it.
  const bool live =
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN;
  ::close(fd);
  return live;
}

}  // namespace

std::string WatchSocketPath(const std::string& dir, int node) {
  return dir + "/node" + std::to_string(node) + ".sock";
}

int ListenWatchSocket(const std::string& dir, int node, std::string* error) {
  struct stat st;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Why(("cannot make " + dir).c_str());
    return -1;
  }
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = dir + " is not a directory";
    return -1;
  }
  const std::string path = WatchSocketPath(dir, node);
  sockaddr_un addr;
  if (!FillAddress(path, addr)) {
    *error = path + ": name too long for a socket";
    return -1;
  }
  // bind fails on a name that exists, so a stale socket has to go first. lstat does not follow
  // links, so a symbolic link here is refused as not a socket.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket";
      return -1;
    }
    if (Answers(path)) {
      *error = path + " is in use by a live node";
      return -1;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = Why("socket");
    return -1;
  }
  // The file is made with no more than 0600 from the start: no moment in
  // which another user could connect.
  const mode_t old = ::umask(0177);
  // bind makes the file with 0777 less the mask 0177, which is 0600. The mask holds for the whole
  // process, so it is put back right after.
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    *error = Why(("cannot listen on " + path).c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

// A missing file, or one that is not a socket, is left as it is.
void RemoveSocketFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

// A peer that is not allowed still comes back as an open descriptor, so the caller must look at
// *allowed and close it. Allowed are root and the user this process runs as; when the credentials
// cannot be read, *allowed stays false and *uid is ~0u. On -1 neither is written.
int AcceptWatchPeer(int listenFd, bool* allowed, unsigned* uid) {
  const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return -1;
  struct ucred cred {};
  socklen_t len = sizeof cred;
  *allowed = false;
  *uid = ~0u;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    *uid = unsigned(cred.uid);
    *allowed = cred.uid == ::geteuid() || cred.uid == 0;
  }
  return fd;
}

int ConnectWatchSocket(const std::string& path, std::string* error) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) {
    *error = path + ": name too long for a socket";
    return -1;
  }
  // A full queue of clients (a node whose door runs a program accepts
  // nothing meanwhile) is told at once, never waited on.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = Why("socket");
    return -1;
  }
  while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    *error = errno == EAGAIN ? path + ": the node takes no more clients now; try again later"
                             : Why(path.c_str());
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Only the connect had to be non-blocking; the descriptor is handed over in blocking mode.
  return fd;
}

// A positive result is the count of bytes read and 0 is the end of the stream. With -1, *failed
// tells a real error from nothing to read yet.
long ReadSome(int fd, char* buffer, unsigned long size, bool* failed) {
  *failed = false;
  for (;;) {
    ssize_t r = ::recv(fd, buffer, size, MSG_DONTWAIT);
    // A terminal (the sysop's keys) is read when poll said it is readable.
    if (r < 0 && errno == ENOTSOCK) r = ::read(fd, buffer, size);
    if (r >= 0) return long(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) *failed = true;
    return -1;
  }
}

// Unlike ReadSome, 0 here means the socket is full for now and -1 that it failed. MSG_NOSIGNAL
// turns a write to a departed peer into an error instead of a SIGPIPE that could end the process.
long WriteSome(int fd, const char* data, unsigned long size) {
  for (;;) {
    const ssize_t w = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w >= 0) return long(w);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool WaitWritable(int fd, int timeoutMs) {
  pollfd p{fd, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & POLLOUT) != 0;
}

// False means the words would pass kMaxWords and nothing was queued.
bool Outbox::QueueWords(const std::string& message) {
  if (message.empty()) return true;
  if (wordBytes_ + message.size() > kMaxWords) return false;
  // A front message already sent in part is stepped over, since bytes put before its rest would
  // land inside its frame. With a begun picture, a word and a second picture queued, new words go
  // between the last two.
  auto at = out_.begin() + (sentOfFront_ > 0 ? 1 : 0);
  while (at != out_.end() && !at->picture) ++at;
  out_.insert(at, {message, false});
  wordBytes_ += message.size();
  return true;
}

void Outbox::QueuePicture(const std::string& message) {
  if (message.empty()) return;
  out_.push_back({message, true});
  pictureBytes_ += message.size();
}

// A picture sent in part stays: its head has promised a length, and without the rest the receiver
// would take the next message for payload.
void Outbox::DropPictures() {
  for (auto it = out_.begin() + (sentOfFront_ > 0 ? 1 : 0); it != out_.end();) {
    if (!it->picture) {
      ++it;
      continue;
    }
    pictureBytes_ -= it->bytes.size();
    it = out_.erase(it);
  }
}

bool Outbox::Pump(int fd) {
  while (!out_.empty()) {
    const Message& front = out_.front();
    // Once begun, a picture can be neither dropped nor overtaken, so it is started only when poll
    // reports room. Words, and whatever is already begun, are tried directly.
    if (front.picture && sentOfFront_ == 0 && !WaitWritable(fd, 0)) return true;
    const std::string& bytes = front.bytes;
    const long w = WriteSome(fd, bytes.data() + sentOfFront_, bytes.size() - sentOfFront_);
    if (w < 0) return false;
    // A full socket is no failure; sentOfFront_ keeps the place for the next Pump.
    if (w == 0) return true;
    sentOfFront_ += size_t(w);
    if (sentOfFront_ == bytes.size()) {
      (front.picture ? pictureBytes_ : wordBytes_) -= bytes.size();
      // front and bytes refer into this message, so its size is taken off the count before it is
      // removed.
      out_.pop_front();
      sentOfFront_ = 0;
    }
  }
  return true;
}

// True as soon as one of the descriptors is ready; it does not tell which.
bool WaitWritable(const std::vector<int>& fds, int timeoutMs) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLOUT, 0});
  int r;
  do {
    r = ::poll(p.data(), nfds_t(p.size()), timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

void CloseDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

// An interrupted wait is not repeated: it returns false with every flag unset. The flags follow
// the order of fds.
bool WaitReadable(const std::vector<int>& fds, int timeoutMs, std::vector<bool>* ready) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  const int r = ::poll(p.data(), nfds_t(p.size()), timeoutMs);
  ready->assign(fds.size(), false);
  // A hangup or error counts as ready too, so that the following read finds it.
  for (size_t i = 0; i < p.size(); ++i) (*ready)[i] = r > 0 && p[i].revents != 0;
  return r > 0;
}

// Datagrams keep their bounds, so each text arrives together with its own descriptor.
bool MakeChannel(int fds[2]) { return ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds) == 0; }

bool SendDescriptor(int channel, int fd, const std::string& text) {
  char control[CMSG_SPACE(sizeof(int))] = {};
  // An empty text travels as one blank, and the receiver gets that blank.
  std::string body = text.empty() ? std::string(1, ' ') : text;
  iovec iov{body.data(), body.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  for (;;) {
    // The receiver gets a duplicate, so the sender still owns fd and closes its own copy.
    if (::sendmsg(channel, &msg, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// -1 stands both for no message and for a message without a descriptor; *text is set only in the
// second case.
int ReceiveDescriptor(int channel, std::string* text) {
  char control[CMSG_SPACE(sizeof(int))] = {};
  char body[512];
  iovec iov{body, sizeof body};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t r;
  do {
    r = ::recvmsg(channel, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  int fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
  text->assign(body, size_t(r));
  return fd;
}

std::vector<int> DescriptorList(const std::string& value) {
  std::vector<int> out;
  size_t at = 0;
  while (at <= value.size()) {
    size_t end = value.find(',', at);
    if (end == std::string::npos) end = value.size();
    const std::string item = value.substr(at, end - at);
    // Six digits at most keep stoi within int. Entries that are malformed or not open are left out
    // without a gap: "7,x,12" gives 7 and 12 when both are open.
    if (!item.empty() && item.size() <= 6 && item.find_first_not_of("0123456789") == std::string::npos) {
      const int fd = std::stoi(item);
      if (DescriptorIsOpen(fd)) out.push_back(fd);
    }
    at = end + 1;
  }
  return out;
}

}  // namespace host
