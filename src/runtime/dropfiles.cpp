// SPDX-License-Identifier: BSD-2-Clause
// The drop-file readers. Each reads its file from the top in the order the
// BBS writes it; a number read skips blank lines, so the lines after it are
// counted from where the number was found, as the BBS's own doors count them.
#include "runtime/dropfiles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dosfile.h"
#include "platform/fdcheck.h"
#include "platform/host.h"
#include "platform/textreader.h"
#include "runtime/console.h"
#include "runtime/session.h"

namespace door {
namespace {

// How a file is named in its messages and looked up. The lower-case names
// are what the readers ask for; the file system ignores case anyway.
struct DropFile {
  const char* shown;      // in the messages, upper case
  const char* checkName;  // for the look (with write access)
  const char* openName;   // for the open
  const char* readStart;  // the reading error's start
  const char* readEnd;    // the reading error's end
};

constexpr DropFile kDoorSys{"DOOR.SYS", "door.sys", "door.sys",
                            " ERROR: Could not read from file: ", "DOOR.SYS"};
constexpr DropFile kDorinfo{"DORINFO1.DEF", "dorinfo1.def", "dorinfo1.def",
                            " ERROR reading from file: ", "DORINFO1.DEF"};
constexpr DropFile kCallinfo{"CALLINFO.BBS", "callinfo.bbs", "callinfo.bbs",
                             " ERROR reading from file: ", "CALLINFO.BBS!"};
constexpr DropFile kSfdoors{"SFDOORS.DAT", "sfdoors.dat", "sfdoors.dat",
                            " ERROR reading from file: ", "SFDOORS.DAT!"};
constexpr DropFile kPcboard{"PCBOARD.SYS", "pcboard.sys", "pcboard.sys",
                            " ERROR reading from file: ", "PCBOARD.SYS!"};
constexpr DropFile kUsers{"USERS", "USERS", "users", " ERROR reading from file: ", "USERS!"};
constexpr DropFile kChain{"CHAIN.TXT", "CHAIN.TXT", "CHAIN.TXT",
                          " ERROR reading from file: ", "CHAIN.TXT!"};
constexpr DropFile kTribbs{"TRIBBS.SYS", "tribbs.sys", "TRIBBS.SYS",
                           " ERROR reading from file: ", "TRIBBS.SYS!"};
constexpr DropFile kDoor32{"DOOR32.SYS", "door32.sys", "door32.sys",
                           " ERROR reading from file: ", "DOOR32.SYS!"};

// The file a reader read, for the start's log line.
std::string g_readFile;

std::string ShownDirectory() { return UpperCaseText(Session().dropFilePath); }

// The file as the file system spells it, for the sysop's log (the screen's
// messages upper-case the directory, which names no file on Linux).
std::string LoggedName(const char* name) {
  return dos::HostSpelling(Session().dropFilePath + name);
}

[[noreturn]] void NotFound(const DropFile& f) {
  DoorStartupError(" ERROR: " + ShownDirectory() + f.shown + " not found!",
                   "ERROR: " + LoggedName(f.checkName) + " not found!");
}
[[noreturn]] void OpeningError(const DropFile& f) {
  DoorStartupError(" ERROR opening file:  " + ShownDirectory() + f.shown + "!",
                   "ERROR opening file: " + LoggedName(f.openName) + "!");
}
[[noreturn]] void ReadingError(const DropFile& f) {
  const std::string end = f.readEnd;
  DoorStartupError(f.readStart + ShownDirectory() + f.readEnd,
                   f.readStart + LoggedName(f.openName) + (end.back() == '!' ? "!" : ""));
}

// The three kinds of read over one text drop file. A bad number is only
// remembered; the reader goes on and the error is reported at the close.
class DropText {
 public:
  explicit DropText(dos::TextReader& reader) : reader_(reader) {}

  std::string Text() {
    std::string line;
    reader_.ReadLine(line);
    return line;
  }
  int32_t Number() {
    int32_t value = 0;
    // A number too long for 32 bits is as damaged as one with a letter in
    // it; its wrapped value would be taken for a real rate or level.
    if (!reader_.ReadNumber(value) || reader_.Overflowed()) {
      failed_ = true;
      return 0;
    }
    return value;
  }
  void Skip(int lines = 1) {
    for (int i = 0; i < lines; ++i) reader_.SkipLine();
  }
  bool Failed() const { return failed_; }

 private:
  dos::TextReader& reader_;
  bool failed_ = false;
};

// The common frame: exists (with write access), opens, reads, closes. The
// look for the file is the open that reads it, where both names find it.
template <typename Body>
void ReadTextDropFile(const DropFile& f, Body body) {
  const std::string dir = Session().dropFilePath;
  dos::TextReader reader;
  if (!reader.OpenReadWrite(dir + f.checkName)) NotFound(f);
  if (!dos::SameFile(dir + f.checkName, dir + f.openName) && !reader.Open(dir + f.openName))
    OpeningError(f);
  DropText text(reader);
  body(text);
  const bool readFailed = reader.Failed();
  reader.Close();
  // A negative rate is a damaged file: no port runs at it.
  if (text.Failed() || readFailed || Session().baudRate < 0) ReadingError(f);
  g_readFile = LoggedName(f.openName);
}

// The port number in the 4th character of a line such as "COM2:".
int16_t PortDigit(const std::string& line) {
  if (line.size() < 4 || line[3] < '0' || line[3] > '9') return 0;
  return int16_t(line[3] - '0');
}

// The decimal value of a whole text, an optional sign and digits only;
// false for anything else (also a value past 32 bits).
bool WholeNumber(const std::string& text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return false;
  value = int32_t(v);
  return true;
}

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Field(const std::vector<uint8_t>& rec, size_t offset, size_t width) {
  return TrimBlanks(std::string(rec.begin() + long(offset), rec.begin() + long(offset + width)));
}

void SetName(const std::string& name) { Session().callerName = Cut(name, 255); }
void SetAlias(const std::string& alias) { Session().callerAlias = Cut(alias, 255); }
void AliasFromName() { Session().callerAlias = Session().callerName; }

}  // namespace

void ReadDoorSys() {
  ReadTextDropFile(kDoorSys, [](DropText& in) {
    DoorSession& s = Session();
    s.comPort = PortDigit(in.Text());
    if (s.comPort != 0) {
      s.baudRate = in.Number();
    } else {
      in.Skip();
      s.baudRate = 0;
    }
    in.Skip();
    s.nodeNumber = int16_t(in.Number());
    in.Skip(5);
    SetName(in.Text());
    s.callerCity = in.Text();
    s.callerPhone = in.Text();
    in.Skip(2);
    s.securityLevel = int16_t(in.Number());
    in.Skip(3);
    s.timeLimit = int16_t(in.Number());
    s.ansiEnabled = in.Text() == "GR";
    in.Skip(15);
    SetAlias(in.Text());
  });
}

namespace {

// DORINFOn.DEF: the node number in its name, or 0 for any other name. Hosts
// give nodes 1 to 9 their digit, node 10 "0" and nodes 11 to 36 a letter
// ("a" for 11); some write the number whole ("DORINFO10.DEF", "DORINFO05.DEF").
int DorinfoNode(const std::string& name) {
  const std::string upper = UpperCaseText(name);
  if (upper.size() < 12 || upper.rfind("DORINFO", 0) != 0 ||
      upper.compare(upper.size() - 4, 4, ".DEF") != 0)
    return 0;
  const std::string digits = upper.substr(7, upper.size() - 11);
  if (digits.size() == 1 && digits[0] == '0') return 10;
  if (digits.size() == 1 && digits[0] >= 'A' && digits[0] <= 'Z') return digits[0] - 'A' + 11;
  if (digits.empty() || digits.size() > 4 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  return std::stoi(digits);
}

// The name a host gives node n's file, for the message when there is none.
std::string DorinfoName(int node) {
  std::string mark = NumberText(node);
  if (node == 10) mark = "0";
  if (node > 10 && node <= 36) mark = std::string(1, char('A' + node - 11));
  return "DORINFO" + mark + ".DEF";
}

struct NumberedDorinfo {
  int node = 0;       // 0: none to choose
  std::string entry;  // the file's name in the directory; empty when it has none
};

// Without DORINFO1.DEF, the DORINFOn.DEF a BBS wrote for node n: the one for
// VELMORA_NODE, else that of the only node there is. Node 0 when there is none to
// choose (several nodes', and no VELMORA_NODE to pick one). Of two names for
// one node, the host's usual one.
NumberedDorinfo ChooseDorinfo() {
  const std::string wanted = host::GetEnv("VELMORA_NODE");
  NumberedDorinfo chosen;
  if (!wanted.empty()) {
    if (wanted.size() > 4 || wanted.find_first_not_of("0123456789") != std::string::npos)
      return chosen;
    chosen.node = std::stoi(wanted);
  }
  std::vector<std::string> entries = dos::DirectoryEntries(Session().dropFilePath);
  std::sort(entries.begin(), entries.end());
  for (const std::string& entry : entries) {
    const int n = DorinfoNode(entry);
    if (n <= 0 || (!wanted.empty() && n != chosen.node)) continue;
    if (chosen.node != 0 && chosen.node != n) {
      DoorLog("several DORINFOn.DEF in " + dos::HostSpelling(Session().dropFilePath) +
              "; VELMORA_NODE names the node");
      return {};
    }
    chosen.node = n;
    if (chosen.entry.empty() || UpperCaseText(entry) == DorinfoName(n)) chosen.entry = entry;
  }
  return chosen;
}

}  // namespace

void ReadDorinfo1Def() {
  const auto body = [](DropText& in) {
    DoorSession& s = Session();
    in.Skip(3);
    s.comPort = PortDigit(in.Text());
    s.baudRate = in.Number();
    in.Skip();
    const std::string first = in.Text();
    const std::string last = in.Text();
    SetName(first + " " + last);
    AliasFromName();
    s.callerCity = in.Text();
    s.ansiEnabled = in.Text() == "1";
    s.securityLevel = int16_t(in.Number());
    s.timeLimit = int16_t(in.Number());
  };
  if (FileExists(Session().dropFilePath + kDorinfo.checkName)) {
    ReadTextDropFile(kDorinfo, body);
    return;
  }
  const NumberedDorinfo chosen = ChooseDorinfo();
  const int node = chosen.node;
  if (node <= 1) NotFound(kDorinfo);
  // The messages name the file that was looked for.
  const std::string shown = chosen.entry.empty() ? DorinfoName(node) : UpperCaseText(chosen.entry);
  std::string lower = shown;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const DropFile numbered{shown.c_str(), lower.c_str(), lower.c_str(), kDorinfo.readStart,
                          shown.c_str()};
  ReadTextDropFile(numbered, body);
  Session().nodeNumber = int16_t(node);
  Session().nodeKnown = true;
  Session().numberedDorinfo = lower;
  DoorLog("drop file " + LoggedName(numbered.openName));
}

void ReadCallinfoBbs() {
  ReadTextDropFile(kCallinfo, [](DropText& in) {
    DoorSession& s = Session();
    SetName(in.Text());
    AliasFromName();
    const std::string rateLine = in.Text();
    const size_t start = rateLine.find_first_not_of(' ');
    int32_t code = 0;
    if (start == std::string::npos || !WholeNumber(rateLine.substr(start), code)) code = 0;
    // The codes put 2400 first.
    static constexpr int32_t kRates[] = {2400, 300, 1200, 9600, 19200, 0};
    if (code >= 0 && code <= 5) s.baudRate = kRates[code];
    s.callerCity = in.Text();
    s.securityLevel = int16_t(in.Number());
    s.timeLimit = int16_t(in.Number());
    s.ansiEnabled = in.Text() == "COLOR";
    in.Skip(10);
    s.callerPhone = in.Text();
    in.Skip(11);
    s.comPort = PortDigit(in.Text());
    in.Skip(5);
    s.nodeNumber = int16_t(in.Number());
  });
}

void ReadSfdoorsDat() {
  ReadTextDropFile(kSfdoors, [](DropText& in) {
    DoorSession& s = Session();
    in.Skip();
    SetName(in.Text());
    AliasFromName();
    in.Skip(2);
    s.baudRate = in.Number();
    s.comPort = int16_t(in.Number());
    s.timeLimit = int16_t(in.Number());
    in.Skip(2);
    s.ansiEnabled = in.Text() == "TRUE";
    s.securityLevel = int16_t(in.Number());
    in.Skip(12);
    s.nodeNumber = int16_t(in.Number());
  });
}

void ReadChainTxt() {
  ReadTextDropFile(kChain, [](DropText& in) {
    DoorSession& s = Session();
    in.Skip();
    SetAlias(in.Text());
    SetName(in.Text());
    in.Skip(7);
    s.securityLevel = int16_t(in.Number());
    in.Skip(2);
    s.ansiEnabled = in.Text() == "1";
    in.Skip();
    const int16_t secondsLeft = int16_t(in.Number());
    s.timeLimit = int16_t(secondsLeft / 60);
    in.Skip(3);
    s.baudRate = in.Number();
    s.comPort = int16_t(in.Number());
  });
}

void ReadTribbsSys() {
  ReadTextDropFile(kTribbs, [](DropText& in) {
    DoorSession& s = Session();
    in.Skip();
    SetName(in.Text());
    in.Skip();
    s.securityLevel = int16_t(in.Number());
    in.Skip();
    s.ansiEnabled = in.Text() == "Y";
    s.timeLimit = int16_t(in.Number());
    in.Skip(3);
    s.nodeNumber = int16_t(in.Number());
    s.comPort = int16_t(in.Number());
    s.baudRate = in.Number();
    in.Skip(5);
    SetAlias(in.Text());
  });
}

void ReadPcboardSys() {
  DoorSession& s = Session();
  const std::string dir = s.dropFilePath;
  if (!FileExists(dir + kPcboard.checkName)) NotFound(kPcboard);
  if (!FileExists(dir + kUsers.checkName)) NotFound(kUsers);

  std::vector<uint8_t> pcb;
  int error = dos::kOk;
  if (!dos::ReadRecord(dir + kPcboard.openName, 128, 0, pcb, &error)) {
    if (error == dos::kReadFault) ReadingError(kPcboard);
    OpeningError(kPcboard);
  }
  const int16_t userRecord = dos::GetLe16(pcb, 23);
  if (!dos::CanOpenRead(dir + kUsers.openName)) OpeningError(kUsers);
  // Record numbers count from 1; 0, a negative one or one past the end
  // names no record.
  std::vector<uint8_t> user;
  if (userRecord < 1 ||
      !dos::ReadRecord(dir + kUsers.openName, 400, size_t(userRecord - 1), user, &error)) {
    ReadingError(kUsers);
  }

  s.ansiEnabled = pcb[11] == 'Y';
  int32_t rate = 0;
  if (!WholeNumber(Field(pcb, 18, 5), rate)) rate = 0;
  if (rate < 0) ReadingError(kPcboard);
  s.baudRate = rate;
  SetName(Field(pcb, 84, 25));
  AliasFromName();
  s.timeLimit = dos::GetLe16(pcb, 109);
  s.nodeNumber = pcb[111];
  s.comPort = int16_t(pcb[125] - 0x30);
  g_readFile = LoggedName(kPcboard.openName);

  s.callerCity = Field(user, 25, 24);
  s.callerPhone = Field(user, 61, 13);
  s.securityLevel = user[107];
}

void ReadDoor32Sys() {
  std::string handleError;
  ReadTextDropFile(kDoor32, [&handleError](DropText& in) {
    DoorSession& s = Session();
    const int32_t commType = in.Number();
    const int32_t handle = in.Number();
    const int32_t rate = in.Number();
    in.Skip();    // BBS software and version
    in.Number();  // user record number
    SetName(in.Text());
    SetAlias(in.Text());
    s.securityLevel = int16_t(in.Number());
    s.timeLimit = int16_t(in.Number());
    s.ansiEnabled = in.Number() >= 1;
    s.nodeNumber = int16_t(in.Number());
    if (in.Failed()) return;

    const std::string shown = ShownDirectory() + kDoor32.shown;
    switch (commType) {
      case 0:
        s.comPort = 0;
        s.baudRate = 0;
        break;
      case 1:
        s.comPort = int16_t(handle);
        s.baudRate = rate;
        break;
      case 2:
        s.comPort = 0;
        s.baudRate = rate;
        // A line named in the environment replaces the socket, so the
        // handle is not looked at then.
        if (!host::GetEnv("VELMORA_LINE").empty()) break;
        if (handle < 0) {
          handleError = " ERROR: No comm handle in file: " + shown + "!";
        } else if (!host::DescriptorIsOpen(handle)) {
          handleError = " ERROR: Comm handle " + NumberText(handle) + " from file: " + shown +
                        " is not open!";
        } else if (host::DescriptorIsRegularFile(handle)) {
          handleError = " ERROR: Comm handle " + NumberText(handle) + " from file: " + shown +
                        " is not a connection!";
        } else {
          s.lineSpec = "fd:" + NumberText(handle);
        }
        break;
      default:
        handleError = " ERROR: Invalid comm type in file: " + shown + "!";
        break;
    }
  });
  if (!handleError.empty()) {
    std::string logged = handleError.substr(1);
    const std::string shown = ShownDirectory() + kDoor32.shown;
    const size_t at = logged.find(shown);
    if (at != std::string::npos) logged.replace(at, shown.size(), LoggedName(kDoor32.openName));
    DoorStartupError(handleError, logged);
  }
}

std::string DropFileRead() { return g_readFile; }

bool RunDropFileReader(const char* keyword) {
  struct Entry {
    const char* keyword;
    void (*reader)();
  };
  static constexpr Entry kReaders[] = {
      {"GAP", ReadDoorSys},      {"PCB", ReadPcboardSys},   {"SF", ReadSfdoorsDat},
      {"RBBS", ReadDorinfo1Def}, {"WC", ReadCallinfoBbs},   {"TRIBBS", ReadTribbsSys},
      {"WWIV", ReadChainTxt},    {"DOOR32", ReadDoor32Sys},
  };
  if (keyword == nullptr) return false;
  for (const Entry& e : kReaders) {
    if (std::strcmp(e.keyword, keyword) == 0) {
      e.reader();
      // The readers of files that give the node number.
      if (e.reader != ReadDorinfo1Def && e.reader != ReadChainTxt) Session().nodeKnown = true;
      return true;
    }
  }
  return false;
}

}  // namespace door
