// vellisten: a loopback telnet listener that stands in for a BBS, so that
// anyone can call the door with a telnet client. This file holds the parts
// that need no sockets: the options, the drop files, the node configuration.
#pragma once

#include <string>
#include <vector>

namespace listener {

enum class DropType { kDoor32, kDoorSys };

struct Options {
  int port = 2323;  // 0: any free port (the one chosen is printed)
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
};

// Parses the arguments after the program name. False with *error set on a
// bad argument; *help set for --help, *version (when given) for --version.
bool ParseOptions(const std::vector<std::string>& args, Options& options, bool* help,
                  std::string* error, bool* version = nullptr);
extern const char* const kUsage;
// "vellisten " and the version, with a line end.
std::string VersionText();

struct Caller {
  std::string name, alias;
  int security = 0;
  int minutes = 0;
  int node = 1;
  int socketFd = -1;
};

// The drop file's name, and the BBS type keyword that makes the door read it.
const char* DropFileName(DropType type);
const char* BbsKeyword(DropType type);
// The drop file's text, CR LF line ends.
std::string DropFileText(DropType type, const Caller& caller);

// The configuration text with line 1 (the BBS type) replaced; other lines
// and their line ends are kept.
std::string WithBbsType(const std::string& config, const std::string& keyword);
// The drop-file directory of a configuration (line 2) as a path relative to
// the node's scratch directory, "/" separated. False when it is empty,
// absolute, carries a drive or climbs out with "..", since the drop file must
// land inside the scratch copy.
bool NodeDirectory(const std::string& config, std::string* relative);

// Telnet negotiation that puts the client in character mode: the server
// echoes, and go-ahead is suppressed both ways.
std::string CharacterModeRequest();

}  // namespace listener
