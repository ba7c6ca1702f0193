// SPDX-License-Identifier: BSD-2-Clause
#include "listener/options.h"

#include <charconv>

#include "listener/address.h"

#include "velmora_version.h"

namespace listener {

const char* const kUsage =
    "Usage: vellisten [OPTIONS]\n"
    "Listens on 127.0.0.1 and gives every telnet caller a node of its own: a scratch\n"
    "copy of the node template with a drop file, and velnode on the connection.\n"
    "  --port N         telnet port (default 2323; 0 picks a free one; off: none)\n"
    "  --rlogin N       RLogin port for BBS gates (default: none; 0 picks a free one)\n"
    "  --telnet-login   telnet callers send one [TAG]name line first (for gates that\n"
    "                   can only open telnet)\n"
    "  --listen ADDR    address to listen on (default 127.0.0.1; others need --allow)\n"
    "  --allow FILE     source addresses or networks, their BBS tags and secrets\n"
    "  --home DIR       lasting nodes (DIR/node1..) and the identity database\n"
    "  --codes FILE     door codes: CODE MENU [TEMPLATE] a line\n"
    "  --check          check the allow file, codes and home, then stop\n"
    "  --watch-dir DIR  the nodes' console sockets (DIR/nodeN.sock, see velwatch)\n"
    "  --status         every node of the watch directory, from its console socket\n"
    "  --drop TYPE      drop file: DOOR32 (DOOR32.SYS, default) or DOORSYS (DOOR.SYS)\n"
    "  --template DIR   node template directory (default: the bundled demo)\n"
    "  --config NAME    the door's configuration file in the template (default Velmora.cfg)\n"
    "  --velnode PATH   node runner (default: velnode beside vellisten)\n"
    "  --scratch DIR    where node directories are made (default $TMPDIR or /tmp)\n"
    "  --name TEXT      caller's real name (default Guest Caller)\n"
    "  --alias TEXT     caller's alias (default Guest)\n"
    "  --security N     caller's security level (default 100)\n"
    "  --minutes N      caller's minutes left (default 60)\n"
    "  --nodes N        callers served at once, up to 32767 (default 8)\n"
    "  --per-address N  nodes one caller address may hold at once (default 2; 0: no limit;\n"
    "                   a BBS's gate, RLogin or the login line, is not limited)\n"
    "  --charset SET    the callers' character set: auto (default: asks each caller's\n"
    "                   terminal), cp437 or utf8\n"
    "  --ws PORT        also take callers in a web browser: the terminal page and its\n"
    "                   WebSocket on this port (0 picks a free one)\n"
    "  --ws-origin URL  a page allowed to open a call (repeatable; default: the page's\n"
    "                   own origin)\n"
    "  --ws-proxy ADDR  the TLS proxy in front of --ws: its X-Forwarded-For names the caller\n"
    "  --web DIR        the terminal page's files (default: the installed page)\n"
    "  --help, --version  this text, or the version\n"
    "Stop it with Ctrl-C or SIGTERM: callers are disconnected and their nodes removed.\n";

namespace {

bool ParseInt(const std::string& text, int low, int high, int* value) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || text.empty() || v < low || v > high) return false;
  *value = v;
  return true;
}

// A caller field may not hold a line end: it would shift every later line of
// the drop file.
bool IsOneLine(const std::string& text) {
  return text.find_first_of("\r\n\x1a") == std::string::npos;
}


}  // namespace

std::string VersionText() { return std::string("vellisten ") + VELMORA_VERSION + "\n"; }

bool ParseOptions(const std::vector<std::string>& args, Options& o, bool* help, std::string* error,
                  bool* version) {
  *help = false;
  if (version != nullptr) *version = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return true;
    }
    if (arg == "--version" && version != nullptr) {
      *version = true;
      return true;
    }
    if (arg == "--check" || arg == "--telnet-login") {
      (arg == "--check" ? o.check : o.telnetLogin) = true;
      continue;
    }
    if (arg == "--status") {
      o.status = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      *error = arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unknown argument " + arg;
      return false;
    }
    const std::string& value = args[++i];
    bool ok = true;
    if (arg == "--port") {
      if (value == "off") {
        o.port = -1;
      } else {
        ok = ParseInt(value, 0, 65535, &o.port);
      }
    } else if (arg == "--rlogin") {
      ok = ParseInt(value, 0, 65535, &o.rloginPort);
    } else if (arg == "--listen") {
      o.listenAddress = value;
      ok = ParseAddress(value, nullptr);
    } else if (arg == "--allow") {
      o.allowFile = value;
    } else if (arg == "--home") {
      o.homeDir = value;
    } else if (arg == "--watch-dir") {
      o.watchDir = value;
      ok = !value.empty();
    } else if (arg == "--codes") {
      o.codesFile = value;
    } else if (arg == "--drop") {
      if (value == "DOOR32" || value == "door32") {
        o.drop = DropType::kDoor32;
      } else if (value == "DOORSYS" || value == "doorsys" || value == "DOOR.SYS") {
        o.drop = DropType::kDoorSys;
      } else {
        ok = false;
      }
    } else if (arg == "--template") {
      o.templateDir = value;
    } else if (arg == "--config") {
      o.config = value;
    } else if (arg == "--velnode") {
      o.velnode = value;
    } else if (arg == "--scratch") {
      o.scratchBase = value;
    } else if (arg == "--name") {
      o.callerName = value;
      ok = IsOneLine(value);
    } else if (arg == "--alias") {
      o.callerAlias = value;
      ok = IsOneLine(value);
    } else if (arg == "--security") {
      ok = ParseInt(value, 0, 32767, &o.security);
    } else if (arg == "--minutes") {
      ok = ParseInt(value, 0, 32767, &o.minutes);
    } else if (arg == "--nodes") {
      ok = ParseInt(value, 1, 32767, &o.maxNodes);  // the door's node numbers are 16-bit
    } else if (arg == "--per-address") {
      ok = ParseInt(value, 0, 32767, &o.perAddress);
    } else if (arg == "--charset") {
      ok = value == "utf8" || value == "cp437" || value == "auto";
      if (ok) o.charset = value == "cp437" ? "" : value;
    } else if (arg == "--ws") {
      ok = ParseInt(value, 0, 65535, &o.wsPort);
    } else if (arg == "--ws-origin") {
      // An origin is a scheme and a host, with no path: "https://bbs.example".
      ok = (value.rfind("http://", 0) == 0 || value.rfind("https://", 0) == 0) &&
           value.find('/', value.find("//") + 2) == std::string::npos;
      if (ok) o.wsOrigins.push_back(value);
    } else if (arg == "--ws-proxy") {
      // Kept in the form the callers' addresses are compared in.
      Address proxy;
      ok = ParseAddress(value, &proxy);
      if (ok) o.wsProxy = AddressText(proxy);
    } else if (arg == "--web") {
      o.webDir = value;
    } else {
      *error = "unknown argument " + arg;
      return false;
    }
    if (!ok) {
      *error = "bad value for " + arg + ": " + value;
      return false;
    }
  }
  if (o.wsPort > 0 && (o.wsPort == o.port || o.wsPort == o.rloginPort)) {
    *error = "--ws needs a port of its own";
    return false;
  }
  if (o.port < 0 && o.rloginPort < 0 && o.wsPort < 0) {
    *error = "no port to listen on (--port off needs --rlogin or --ws)";
    return false;
  }
  if (!IsLoopback(o.listenAddress) && o.allowFile.empty()) {
    *error = "--listen " + o.listenAddress + " needs --allow: only loopback callers go unchecked";
    return false;
  }
  if (o.config.empty() || o.config.find('/') != std::string::npos) {
    *error = "--config names a file inside the template";
    return false;
  }
  return true;
}

}  // namespace listener
