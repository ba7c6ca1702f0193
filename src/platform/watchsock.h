// SPDX-License-Identifier: BSD-2-Clause
// The console socket's host side: the node's listening socket in the watch
// directory, the peer check on accept, the client's connection, and the
// hand-over of attached clients between the node runner and the door.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace host {

// DIR/nodeN.sock.
std::string WatchSocketPath(const std::string& dir, int node);

// Listens on DIR/nodeN.sock (0600; the directory is made 0700 when absent).
// A socket file left by a node that is gone is replaced; one that a live
// node answers on is not, nor is anything that is not a socket. The
// descriptor is non-blocking; -1 with `error` set when it cannot be done.
int ListenWatchSocket(const std::string& dir, int node, std::string* error);

// Removes a node's socket file at the end of its call (a socket only).
void RemoveSocketFile(const std::string& path);

// Accepts one waiting peer (non-blocking), -1 when none. `allowed` tells
// whether it may attach: the same user id as this process, or root; `uid`
// is the peer's, as the kernel vouches for it.
int AcceptWatchPeer(int listenFd, bool* allowed, unsigned* uid);

// Connects to a node's socket, blocking; -1 with `error` set when it fails.
int ConnectWatchSocket(const std::string& path, std::string* error);

// Reads what is there without blocking (a descriptor that is no socket:
// only once poll said it is readable): the byte count, 0 at the peer's
// end, -1 when nothing is there yet (or on an error, with `failed` set).
long ReadSome(int fd, char* buffer, unsigned long size, bool* failed);
// Writes what the descriptor takes now without blocking; the byte count
// (0 when it takes nothing now), -1 when the peer is gone.
long WriteSome(int fd, const char* data, unsigned long size);
// True when the socket reports room (a Unix socket: no more than a quarter
// of its send buffer in use), waiting up to `timeoutMs` for it (0: a look).
bool WaitWritable(int fd, int timeoutMs);
// The same for several: true once one of `fds` reports room or has lost
// its peer.
bool WaitWritable(const std::vector<int>& fds, int timeoutMs);
void CloseDescriptor(int fd);
// Blocks until one of `fds` is readable (`ready` says which) or `timeoutMs`
// passed (-1: no limit); false on a time-out. A signal ends the wait early.
bool WaitReadable(const std::vector<int>& fds, int timeoutMs, std::vector<bool>* ready);

// The messages waiting to leave for one client: whole messages, the words
// (events, the end of the call, replies) ahead of the pictures not yet
// begun, never inside one; the front one may be partly sent. The door and
// the node runner both keep one per client, so that a slow client loses
// nothing but pictures, which are drawn again.
class Outbox {
 public:
  // The words are few and small: a client that lets this much of them wait
  // takes nothing, and is let go.
  static constexpr size_t kMaxWords = 64 * 1024;
  // False, and nothing queued, when the words waiting would pass kMaxWords.
  bool QueueWords(const std::string& message);
  void QueuePicture(const std::string& message);
  // The pictures not yet begun go (half of one would garble the rest).
  void DropPictures();
  // Writes what `fd` takes now, never waiting. Pictures fill the socket
  // only up to the mark at which it reports room again, so that words
  // always find room behind them, also in a client that has stopped
  // reading. False when the peer is gone.
  bool Pump(int fd);
  bool Empty() const { return out_.empty(); }
  size_t PictureBytes() const { return pictureBytes_; }

 private:
  struct Message {
    std::string bytes;
    bool picture = false;
  };
  std::deque<Message> out_;
  size_t sentOfFront_ = 0;
  size_t pictureBytes_ = 0, wordBytes_ = 0;  // what waits, by kind
};

// The channel on which a door hands its attached clients back to the node
// runner at a hand-off: a datagram socket pair, close-on-exec.
bool MakeChannel(int fds[2]);
// Sends `fd` with a short text over the channel.
bool SendDescriptor(int channel, int fd, const std::string& text);
// Takes one descriptor and its text off the channel without blocking; -1
// when none is there.
int ReceiveDescriptor(int channel, std::string* text);

// Descriptors named in an environment value "A,B,C"; what is not an open
// descriptor number is left out.
std::vector<int> DescriptorList(const std::string& value);

}  // namespace host
