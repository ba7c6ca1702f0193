// SPDX-License-Identifier: BSD-2-Clause
// The console socket's host side: the node's listening socket in the watch
// directory, the peer check on accept, the client's connection, and the
// hand-over of attached clients between the node runner and the door.
#pragma once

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
void CloseDescriptor(int fd);
// Blocks until one of `fds` is readable (`ready` says which) or `timeoutMs`
// passed (-1: no limit); false on a time-out. A signal ends the wait early.
bool WaitReadable(const std::vector<int>& fds, int timeoutMs, std::vector<bool>* ready);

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
