// SPDX-License-Identifier: BSD-2-Clause
#include "loop/watchstatus.h"

#include "menu/state.h"
#include "platform/host.h"
#include "platform/watch.h"
#include "platform/watchproto.h"
#include "runtime/input.h"
#include "runtime/session.h"

namespace menu {
namespace {

// What kind of line the caller is on, as the sysop names it.
std::string LineKind() {
  const door::DoorSession& s = door::Session();
  if (s.baudRate == 0) return "local";
  std::string line = host::GetEnv("VELMORA_LINE");
  if (line.empty()) return "COM" + std::to_string(s.comPort);
  const size_t colon = line.find(':');
  const size_t comma = line.find(',');
  std::string kind = line.substr(0, colon);
  if (kind.find('/') != std::string::npos) kind = "device";
  if (comma != std::string::npos) kind += line.substr(comma);
  if (kind.size() > 24) kind.resize(24);
  return kind;
}

void LogLine(const std::string& text) { door::DoorLog(text); }

}  // namespace

std::string WatchStatusLines() {
  using host::watch::StatusField;
  const door::DoorSession& s = door::Session();
  return StatusField("name", s.callerName) + StatusField("menu", State().currentMenu) +
         StatusField("left", std::to_string(door::DoorMinutesLeft())) +
         StatusField("idle", std::to_string(door::DoorIdleSeconds())) +
         StatusField("line", LineKind());
}

void StartNodeWatch() {
  host::WatchHooks hooks;
  hooks.status = WatchStatusLines;
  hooks.log = LogLine;
  const door::DoorSession& s = door::Session();
  int node = s.nodeNumber;
  if (!s.nodeKnown) {
    const std::string env = host::GetEnv("VELMORA_NODE");
    if (!env.empty() && env.size() <= 4 && env.find_first_not_of("0123456789") == std::string::npos)
      node = std::stoi(env);
  }
  host::StartWatch(node, hooks);
}

}  // namespace menu
