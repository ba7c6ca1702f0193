// SPDX-License-Identifier: BSD-2-Clause
#include "listener/dropfile.h"

#include <vector>

namespace listener {

namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace

const char* DropFileName(DropType type) {
  return type == DropType::kDoor32 ? "DOOR32.SYS" : "DOOR.SYS";
}

const char* BbsKeyword(DropType type) { return type == DropType::kDoor32 ? "DOOR32" : "GAP"; }

std::string DropFileText(DropType type, const Caller& c) {
  const std::string node = std::to_string(c.node);
  const std::string security = std::to_string(c.security);
  const std::string minutes = std::to_string(c.minutes);
  if (type == DropType::kDoor32) {
    return Lines({
        "2",                         // comm type: telnet
        std::to_string(c.socketFd),  // the inherited socket
        c.speed,                     // rate
        "Vellisten loopback 1.0",    // BBS software
        std::to_string(c.record),    // user record
        c.name,
        c.alias,
        security,
        minutes,
        "1",  // emulation: ANSI
        node,
    });
  }
  // The BBS writes the port it would use; the line itself comes from
  // VELMORA_LINE, which overrides the port.
  return Lines({
      "COM1:",
      c.speed,
      "8",
      node,
      c.speed,
      "Y",
      "Y",
      "Y",
      "Y",
      c.name,  // 10
      "Loopback",
      "000-000-0000",
      "000-000-0000",
      "",        // 14: password, never written
      security,  // 15
      "1",
      "01/01/94",
      std::to_string(c.minutes * 60),
      minutes,  // 19
      "GR",     // 20
      std::to_string(c.rows),  // page length
      "N",
      "",
      "1",
      "12/31/99",
      std::to_string(c.record),  // 26
      "Z",
      "0",
      "0",
      "0",
      "9999",
      "01/01/70",
      "",
      "",
      "Sysop",
      c.alias,  // 36
      "00:00",
      "Y",
      "Y",
      "Y",
      "7",
      "0",
      "01/01/94",
      "00:00",
      "00:00",
      "9999",
      "0",
      "0",
      "0",
      "",
      "0",
      "0",
  });
}

}  // namespace listener
