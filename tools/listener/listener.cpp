#include "listener/listener.h"

#include <charconv>

#include "velmora_version.h"

namespace listener {

const char* const kUsage =
    "Usage: vellisten [OPTIONS]\n"
    "Listens on 127.0.0.1 and gives every telnet caller a node of its own: a scratch\n"
    "copy of the node template with a drop file, and velnode on the connection.\n"
    "  --port N         port to listen on (default 2323; 0 picks a free one)\n"
    "  --drop TYPE      drop file: DOOR32 (DOOR32.SYS, default) or DOORSYS (DOOR.SYS)\n"
    "  --template DIR   node template directory (default: the bundled demo)\n"
    "  --config NAME    the door's configuration file in the template (default Velmora.cfg)\n"
    "  --velnode PATH   node runner (default: velnode beside vellisten)\n"
    "  --scratch DIR    where node directories are made (default $TMPDIR or /tmp)\n"
    "  --name TEXT      caller's real name (default Guest Caller)\n"
    "  --alias TEXT     caller's alias (default Guest)\n"
    "  --security N     caller's security level (default 100)\n"
    "  --minutes N      caller's minutes left (default 60)\n"
    "  --nodes N        callers served at once (default 8)\n"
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

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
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
    if (i + 1 >= args.size()) {
      *error = arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unknown argument " + arg;
      return false;
    }
    const std::string& value = args[++i];
    bool ok = true;
    if (arg == "--port") {
      ok = ParseInt(value, 0, 65535, &o.port);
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
      ok = ParseInt(value, 1, 250, &o.maxNodes);
    } else {
      *error = "unknown argument " + arg;
      return false;
    }
    if (!ok) {
      *error = "bad value for " + arg + ": " + value;
      return false;
    }
  }
  if (o.config.empty() || o.config.find('/') != std::string::npos) {
    *error = "--config names a file inside the template";
    return false;
  }
  return true;
}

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
        "38400",                     // rate
        "Vellisten loopback 1.0",    // BBS software
        "1",                         // user record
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
      "38400",
      "8",
      node,
      "38400",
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
      "24",
      "N",
      "",
      "1",
      "12/31/99",
      "1",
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

std::string WithBbsType(const std::string& config, const std::string& keyword) {
  const size_t end = config.find_first_of("\r\n");
  if (end == std::string::npos) return keyword + "\r\n";
  return keyword + config.substr(end);
}

bool NodeDirectory(const std::string& config, std::string* relative) {
  size_t start = config.find_first_of("\r\n");
  if (start == std::string::npos) return false;
  // Past the first line end (CR LF, lone CR or lone LF).
  if (config[start] == '\r' && start + 1 < config.size() && config[start + 1] == '\n') ++start;
  ++start;
  const size_t end = config.find_first_of("\r\n\x1a", start);
  std::string line =
      config.substr(start, end == std::string::npos ? std::string::npos : end - start);
  for (char& c : line)
    if (c == '\\') c = '/';
  if (line.empty() || line[0] == '/' || (line.size() > 1 && line[1] == ':')) return false;
  size_t pos = 0;
  while (pos <= line.size()) {
    size_t slash = line.find('/', pos);
    if (slash == std::string::npos) slash = line.size();
    if (line.compare(pos, slash - pos, "..") == 0 && slash - pos == 2) return false;
    pos = slash + 1;
  }
  *relative = line;
  return true;
}

std::string CharacterModeRequest() {
  constexpr char kIac = '\xff', kWill = '\xfb', kDo = '\xfd', kEcho = '\x01', kSga = '\x03';
  return {kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kDo, kSga};
}

}  // namespace listener
