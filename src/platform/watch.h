// SPDX-License-Identifier: BSD-2-Clause
// The node's console socket: sysops' clients attach to the local console
// over DIR/nodeN.sock. Each attached client gets the console as the
// renderer draws it (whole on attach, the changed cells after); the one
// controlling client's keys are local keys. The console sits between the
// host and its real renderer and keyboard, so the rest of the door sees
// one renderer and one keyboard as before.
#pragma once

#include <string>

#include "platform/watchproto.h"

namespace host {

// What the layers above lend the console socket.
struct WatchHooks {
  // The status reply's lines (caller, menu, minutes left, idle, line kind).
  std::string (*status)() = nullptr;
  // A line for the sysop's log.
  void (*log)(const std::string& text) = nullptr;
};

// Environment the node runner hands on to each door it starts: the
// listening socket and the channel back ("LISTEN,CHANNEL"), the controlling
// client and the watching ones.
inline constexpr const char* kWatchFdsVariable = "VELMORA_WATCH_FD";
inline constexpr const char* kWatchControlVariable = "VELMORA_WATCH_CONTROL";
inline constexpr const char* kWatchWatchersVariable = "VELMORA_WATCH_WATCHERS";

// Starts the console socket of `node`: the runner's, when one was handed
// on, else a socket of its own when VELMORA_WATCH_DIR is set; nothing
// otherwise. The host's renderer and keyboard are wrapped from then on.
void StartWatch(int node, const WatchHooks& hooks);
// True once the console socket listens.
bool WatchActive();
// Wraps the host's renderer and keyboard again after the host changed them
// (a stdio line takes standard output away).
void WatchRewire();
// An event for every attached client.
void WatchEvent(watch::Event event, const std::string& text);
// The text the caller is to be told now that a sysop has attached to
// control (VELMORA_WATCH_NOTICE), once; empty otherwise.
std::string WatchTakeCallerNotice();
// The caller's page has ended (answered or not).
void WatchPageOver();
// At the program's end: on exit code 1 under a node runner the clients are
// handed back to it for the door of the menus and the next start; else
// each is told why the call ended and let go.
void WatchEnd(int exitCode, const std::string& reason);

}  // namespace host
