// SPDX-License-Identifier: BSD-2-Clause
#include "runner/nodewatch.h"

#include <chrono>
#include <cstdlib>

#include "platform/host.h"
#include "platform/procgroup.h"
#include "platform/watch.h"
#include "platform/watchproto.h"
#include "platform/watchsock.h"

namespace runner {

namespace {

// How long the clients' last messages are given, all clients together,
// before a door start or at the end of the call: never a hang.
constexpr int kLastWordsMs = 500;

}  // namespace

NodeWatch::~NodeWatch() {
  for (const HeldClient& c : clients_) host::CloseDescriptor(c.fd);
  if (!path_.empty()) host::RemoveSocketFile(path_);
  host::CloseDescriptor(listen_);
  host::CloseDescriptor(channel_[0]);
  host::CloseDescriptor(channel_[1]);
}

bool NodeWatch::Open(const std::string& node, const std::function<void(const std::string&)>& log) {
  log_ = log;
  const std::string dir = host::GetEnv("VELMORA_WATCH_DIR");
  if (dir.empty() || node.empty() || node.size() > 4 ||
      node.find_first_not_of("0123456789") != std::string::npos)
    return false;
  std::string error;
  listen_ = host::ListenWatchSocket(dir, std::atoi(node.c_str()), &error);
  if (listen_ < 0) {
    if (log_) log_("no console socket: " + error);
    return false;
  }
  path_ = host::WatchSocketPath(dir, std::atoi(node.c_str()));
  if (!host::MakeChannel(channel_)) {
    host::CloseDescriptor(listen_);
    listen_ = -1;
    return false;
  }
  return true;
}

void NodeWatch::BeforeDoor() {
  if (listen_ < 0) return;
  // Handed on only between whole messages, or the door's first would land
  // in the middle of one.
  Drain(kLastWordsMs);
  for (HeldClient& c : clients_)
    if (!c.out.Empty()) {
      if (log_) log_("console client let go at the door's start: it took nothing for " +
                     std::to_string(kLastWordsMs) + " ms");
      c.gone = true;
    }
  Sweep();
  host::ShareDescriptor(listen_);
  host::ShareDescriptor(channel_[1]);
  ::setenv(host::kWatchFdsVariable,
           (std::to_string(listen_) + "," + std::to_string(channel_[1])).c_str(), 1);
  std::string control, watchers;
  for (const HeldClient& c : clients_) {
    host::ShareDescriptor(c.fd);
    std::string& list = c.control ? control : watchers;
    if (!list.empty()) list += ',';
    list += std::to_string(c.fd);
  }
  ::setenv(host::kWatchControlVariable, control.c_str(), 1);
  ::setenv(host::kWatchWatchersVariable, watchers.c_str(), 1);
}

void NodeWatch::AfterDoor() {
  if (listen_ < 0) return;
  // The doors of the menus get none of them.
  host::UnshareDescriptor(listen_);
  host::UnshareDescriptor(channel_[1]);
  // The door had them; what it hands back are its copies.
  for (const HeldClient& c : clients_) host::CloseDescriptor(c.fd);
  clients_.clear();
  std::string text;
  for (int fd; (fd = host::ReceiveDescriptor(channel_[0], &text)) >= 0;)
    clients_.push_back({fd, text == "c", {}});
  for (const char* name : {host::kWatchFdsVariable, host::kWatchControlVariable,
                           host::kWatchWatchersVariable})
    ::unsetenv(name);
}

void NodeWatch::Tell(const std::string& message) {
  for (HeldClient& c : clients_) {
    if (c.gone) continue;
    if (!c.out.QueueWords(message)) {
      if (log_) log_("console client dropped: it takes no messages");
      c.gone = true;
    }
  }
  Pump();
}

void NodeWatch::Pump() {
  for (HeldClient& c : clients_)
    if (!c.gone && !c.out.Pump(c.fd)) c.gone = true;
  Sweep();
}

std::vector<int> NodeWatch::Waiting() const {
  std::vector<int> fds;
  for (const HeldClient& c : clients_)
    if (!c.gone && !c.out.Empty()) fds.push_back(c.fd);
  return fds;
}

void NodeWatch::Drain(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    Pump();
    const std::vector<int> fds = Waiting();
    if (fds.empty()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return;
    host::WaitWritable(fds, int(left));
  }
}

void NodeWatch::Sweep() {
  for (size_t i = 0; i < clients_.size();) {
    if (!clients_[i].gone) {
      ++i;
      continue;
    }
    host::CloseDescriptor(clients_[i].fd);
    clients_.erase(clients_.begin() + long(i));
  }
}

void NodeWatch::DoorRunning(const std::string& command) {
  Tell(host::watch::Frame(host::watch::Msg::kEvent,
                          std::string(1, char(host::watch::Event::kDoorRunning)) + command));
}

void NodeWatch::Finish(const std::string& reason) {
  Tell(host::watch::Frame(host::watch::Msg::kEnd, reason));
  Drain(kLastWordsMs);
  for (const HeldClient& c : clients_) host::CloseDescriptor(c.fd);
  clients_.clear();
}

void WatchDoorStarts(NodeHooks& hooks, NodeWatch& watch) {
  auto run = hooks.runProgram;
  hooks.runProgram = [run, &watch](const std::vector<std::string>& argv) {
    watch.BeforeDoor();
    const int code = run(argv);
    watch.AfterDoor();
    return code;
  };
  auto command = hooks.runCommand;
  hooks.runCommand = [command, &watch](const std::string& line) {
    watch.DoorRunning(line);
    // While the command runs, what a client could not take yet goes as
    // soon as it has room.
    host::SetGroupWaitWriters({[&watch] { return watch.Waiting(); }, [&watch] { watch.Pump(); }});
    // Unset however the command ends: the writers point at this call's watch.
    struct Unset {
      ~Unset() { host::SetGroupWaitWriters({}); }
    } unset;
    return command(line);
  };
}

int RunWatchedNode(const std::string& door, const std::vector<std::string>& args, NodeHooks hooks,
                   const std::string& node) {
  NodeWatch watch;
  if (!watch.Open(node, hooks.log)) return RunNode(door, args, hooks);
  WatchDoorStarts(hooks, watch);
  const int code = RunNode(door, args, hooks);
  // Clients still held here saw the call end while a door of the menus ran.
  std::string why = "the call ended while a door of the menus ran";
  if (hooks.lineGone && hooks.lineGone()) why = "the caller hung up while a door of the menus ran";
  else if (hooks.passedSignal && hooks.passedSignal() != 0) why = "the node was told to end while a door of the menus ran";
  watch.Finish(why);
  return code;
}

}  // namespace runner
