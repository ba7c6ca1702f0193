// SPDX-License-Identifier: BSD-2-Clause
// vellisten: a loopback telnet listener that stands in for a BBS, so that
// anyone can call the door with a telnet client. Its options.
#pragma once

#include <string>
#include <vector>

#include "listener/dropfile.h"

namespace listener {

struct Options {
  int port = 2323;  // telnet; 0: any free port (the one chosen is printed); -1: none
  int rloginPort = -1;   // -1: no RLogin front
  bool telnetLogin = false;  // telnet callers send a "[TAG]name" line first
  std::string listenAddress = "127.0.0.1";
  std::string allowFile;  // empty: loopback callers only, none bound to a tag
  std::string homeDir;    // empty: scratch nodes; else lasting nodes and identities
  std::string codesFile;  // empty: every door code but the empty one is unknown
  bool check = false;     // validate the files and stop
  bool status = false;    // list the nodes from their console sockets and stop
  std::string watchDir;   // the nodes' console sockets; empty: VELMORA_WATCH_DIR as it is
  DropType drop = DropType::kDoor32;
  std::string templateDir;             // copied into a scratch directory per caller
  std::string config = "Velmora.cfg";  // inside the template
  std::string velnode;                 // empty: the velnode beside vellisten
  std::string scratchBase;             // empty: $TMPDIR, else /tmp
  std::string callerName = "Guest Caller";
  std::string callerAlias = "Guest";
  int security = 100;
  int minutes = 60;
  int maxNodes = 8;
  int perAddress = 2;  // nodes one caller address may hold at once; 0: no limit
  std::string charset = "auto";  // the line word for the callers' character set; empty: CP437
  int wsPort = -1;               // the WebSocket front's port; -1: none
  std::vector<std::string> wsOrigins;  // pages allowed to open a call; empty: the page's own
  std::string wsProxy;           // the TLS proxy whose X-Forwarded-For is believed
  std::string webDir;            // the terminal page's files; empty: the installed page
};

// Parses the arguments after the program name. False with *error set on a
// bad argument; *help set for --help, *version (when given) for --version.
bool ParseOptions(const std::vector<std::string>& args, Options& options, bool* help,
                  std::string* error, bool* version = nullptr);
extern const char* const kUsage;
// "vellisten " and the version, with a line end.
std::string VersionText();

}  // namespace listener
