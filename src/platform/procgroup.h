// SPDX-License-Identifier: BSD-2-Clause
// A batch line's programs as one process group: a shell that forks its
// program would otherwise leave it running on the caller's line after the
// shell itself had been told to end. The node runner starts each line in a
// group of its own (in the foreground of its terminal, when it has one),
// hangs the whole group up at the end of the call, and waits until every
// process of it has gone.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace host {

// How long a hung-up group may take to end before it is killed.
constexpr int kGroupGraceMs = 3000;

// Runs `argv` (through the path) in a process group of its own, with the
// default handling of the signals the runner changes, `stdioFd` (when not
// -1) as its standard input and output, and waits until the group has
// gone. A signal passed on to programs (PassedSignal), a hang-up of the
// descriptor named by WatchGroupLine, or the end of the group's first
// program sends SIGHUP to what is left of the group, and SIGKILL after
// kGroupGraceMs. The first program's exit code (128 + n when killed by
// signal n), or -1 when it could not be started.
int RunInOwnGroup(const std::vector<std::string>& argv, int stdioFd);

// The caller's line, whose hang-up ends a running group as a SIGHUP to the
// runner does; -1 for none.
void WatchGroupLine(int fd);

// What the runner has waiting to be written while a group runs (its console
// clients' messages): the group wait also waits for room in the descriptors
// `pending` gives at each turn, and calls `ready` when one has room or has
// lost its peer. Empty functions: nothing.
struct GroupWaitWriters {
  std::function<std::vector<int>()> pending;
  std::function<void()> ready;
};
void SetGroupWaitWriters(GroupWaitWriters writers);

// Wakes a group wait from a signal handler (async-signal-safe).
void WakeGroupWait();

}  // namespace host
