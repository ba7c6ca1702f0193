// SPDX-License-Identifier: BSD-2-Clause
#include "velwatch.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "platform/fdcheck.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/visible.h"
#include "platform/watchproto.h"
#include "platform/watchsock.h"
#include "velmora_version.h"

namespace velwatch {
namespace {

namespace w = host::watch;

// Compared with the raw input bytes before the key decoder gets them, so this key itself never
// goes to the node.
constexpr char kDetachKey = 0x1D;  // Ctrl-]
// Limits each single wait in Await, not the whole exchange: a node that keeps sending other
// messages starts the wait anew.
constexpr int kStatusWaitMs = 1000;

constexpr const char* kUsage =
    "Usage: velwatch [--watch] [--dir DIR] NODE|SOCKET\n"
    "       velwatch --list [--dir DIR]\n"
    "Attaches to a node's console socket: shows the door's local console (80x25\n"
    "with the status line) and sends your keys to it as local keys (F6, F7, F9,\n"
    "F10, Home; Alt+D is refused). Ctrl-] detaches and leaves the call running.\n"
    "  --watch      watch only: your keys are not sent\n"
    "  --list       every node in DIR with its caller, menu, minutes left, idle\n"
    "               time and line kind\n"
    "  --dir DIR    the watch directory (default: VELMORA_WATCH_DIR)\n"
    "  NODE         a node number: DIR/nodeNODE.sock\n"
    "  velwatch --help | --version   this text, or the version\n"
    "See velwatch(1).\n";

// The limit of four digits keeps std::stoi from throwing on a text that passed here; leading zeros
// are accepted.
bool Digits(const std::string& s) {
  return !s.empty() && s.size() <= 4 && s.find_first_not_of("0123456789") == std::string::npos;
}

// A status reply's value, cut to its column and free of control bytes.
std::string Column(const std::string& reply, const char* name, size_t width) {
  // The value comes from the node and goes to the terminal, so control bytes turn into '?' and
  // cannot move the cursor or break the row. The width counts bytes.
  std::string v = w::StatusValue(reply, name);
  for (char& c : v)
    if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
  if (v.size() > width) v.resize(width);
  return v;
}

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Turns seconds into minutes and two-digit seconds: "125" gives "2:05". The six-digit limit keeps
// std::stol in range, and anything that is not a plain number shows as "?".
std::string IdleText(const std::string& seconds) {
  if (seconds.empty() || seconds.size() > 6 || seconds.find_first_not_of("0123456789") != std::string::npos)
    return "?";
  const long s = std::stol(seconds);
  return std::to_string(s / 60) + (s % 60 < 10 ? ":0" : ":") + std::to_string(s % 60);
}

// Reads messages until `want` (or a refusal or end) comes or the time is up.
bool Await(int fd, w::Reader& reader, w::Msg want, std::string& payload, int timeoutMs) {
  char buffer[4096];
  for (;;) {
    w::Msg type;
    // Messages already buffered are used up before waiting, since one read can bring several.
    // Those of another type are passed over, though each overwrites payload.
    while (reader.Next(type, payload))
      if (type == want) return true;
    std::vector<bool> ready;
    if (!host::WaitReadable({fd}, timeoutMs, &ready)) return false;
    bool failed = false;
    const long n = host::ReadSome(fd, buffer, sizeof buffer, &failed);
    // Zero bytes means the other end closed. A negative count without a failure falls through and
    // waits again.
    if (n == 0 || failed) return false;
    if (n > 0) reader.Feed(buffer, size_t(n));
    if (reader.Broken()) return false;
  }
}

std::string AskStatus(const std::string& path) {
  std::string error;
  const int fd = host::ConnectWatchSocket(path, &error);
  if (fd < 0) return {};
  std::string reply;
  w::Reader reader;
  // A failed wait can leave another message's payload in reply, so it is cleared: to ListLine an
  // empty reply means no answer.
  if (!host::WriteAll(fd, w::Frame(w::Msg::kStatusAsk)) ||
      !Await(fd, reader, w::Msg::kStatus, reply, kStatusWaitMs))
    reply.clear();
  host::CloseDescriptor(fd);
  return reply;
}

int List(const Options& o) {
  std::error_code ec;
  std::vector<std::string> sockets;
  for (const auto& entry : std::filesystem::directory_iterator(o.dir, ec)) {
    const std::string name = entry.path().filename().string();
    // "node" and ".sock" take nine characters, so a longer name has at least one between them:
    // "node12.sock" has 11, and substr(4, 2) yields "12".
    if (name.size() > 9 && name.rfind("node", 0) == 0 && name.substr(name.size() - 5) == ".sock" &&
        Digits(name.substr(4, name.size() - 9)))
      sockets.push_back(name);
  }
  if (ec) {
    std::cerr << "velwatch: cannot read " << o.dir << ": " << ec.message() << "\n";
    return 1;
  }
  // Sorts by number, so node2 comes before node10; std::stoi stops at the dot. Digits has already
  // vetted each name.
  std::sort(sockets.begin(), sockets.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(4)) < std::stoi(b.substr(4));
  });
  std::cout << ListHeading();
  // The nodes are asked one after another, so each silent one holds up the rows after it for its
  // wait.
  for (const std::string& name : sockets) std::cout << ListLine(name, AskStatus(o.dir + "/" + name));
  return 0;
}

struct Attached {
  int fd = -1;
  w::Reader reader;
  bool watchOnly = false;
  // These sizes stand when the terminal's own size cannot be read.
  int rows = host::kScreenRows, cols = host::kScreenCols;
};

void Out(const std::string& bytes) { host::WriteAll(1, bytes); }

void MeasureTerminal(Attached& a) {
  int rows = 0, cols = 0;
  if (host::TerminalSize(1, &rows, &cols)) {
    // Each dimension travels as one byte in SizeBytes, hence the cap at 255.
    a.rows = std::min(rows, 255);
    a.cols = std::min(cols, 255);
  }
}

// Rows come first, then columns: a terminal of 80 columns by 24 rows gives the bytes 24 and 80.
std::string SizeBytes(const Attached& a) { return {char(a.rows), char(a.cols)}; }

// A zero byte and the byte queued after it form one key and share a frame. Keys are taken from the
// decoder in watch-only mode too, so its queue empties, but nothing is sent.
void SendKeys(Attached& a, host::KeyDecoder& decoder) {
  while (decoder.HasKey()) {
    std::string key(1, char(decoder.Take()));
    if (key[0] == 0 && decoder.HasKey()) key += char(decoder.Take());
    if (!a.watchOnly) host::WriteAll(a.fd, w::Frame(w::Msg::kKey, key));
  }
}

// What the node said; the exit code once the attach is over, else -1.
int Handle(Attached& a, w::Msg type, const std::string& payload) {
  switch (type) {
    // Screen bytes go out unchanged because they draw the console; the texts in the other messages
    // pass through VisibleText first.
    case w::Msg::kScreen:
      Out(payload);
      return -1;
    case w::Msg::kEvent: {
      // An empty payload counts as event 0 with no text, so neither the index nor substr reaches
      // past its end.
      const auto event = payload.empty() ? w::Event(0) : w::Event(uint8_t(payload[0]));
      const std::string text = host::VisibleText(payload.substr(payload.empty() ? 0 : 1));
      if (event == w::Event::kPage) {
        Out("\a");
      } else if (event == w::Event::kDoorRunning) {
        Out("\x1b[0m\x1b[H\x1b[2J\x1b[?25h" "velwatch: a door of the menus runs: " + text +
            "\r\nwaiting for the menus to come back (Ctrl-] detaches)\r\n");
      } else if (event == w::Event::kMenuBack) {
        // Measures again rather than reusing the stored size, then tells the node.
        MeasureTerminal(a);
        host::WriteAll(a.fd, w::Frame(w::Msg::kSize, SizeBytes(a)));
      }
      return -1;
    }
    case w::Msg::kRefused:
      Out("\x1b[0m\r\nvelwatch: refused: " + host::VisibleText(payload) + "\r\n");
      return 1;
    case w::Msg::kEnd:
      Out("\x1b[0m\x1b[?25h\r\nvelwatch: the call ended: " + host::VisibleText(payload) + "\r\n");
      return 0;
    default:
      return -1;
  }
}

int Attach(const Options& o, const std::string& path) {
  std::string error;
  Attached a;
  a.fd = host::ConnectWatchSocket(path, &error);
  if (a.fd < 0) {
    std::cerr << "velwatch: cannot attach: " << error << "\n";
    return 1;
  }
  a.watchOnly = o.watchOnly;
  host::InstallSignalHandlers();
  MeasureTerminal(a);
  // The mode byte comes before the size: control from an 80x25 terminal sends 'c', 25, 80.
  host::WriteAll(a.fd, w::Frame(w::Msg::kAttach, std::string(1, o.watchOnly ? 'w' : 'c') + SizeBytes(a)));
  host::TerminalRaw();
  host::KeyDecoder decoder;
  decoder.SetUtf8(host::StdinIsTerminal());
  bool keysOpen = true;
  int windowChanges = host::WindowChangeCount();
  int code = -1;
  char buffer[16384];
  while (code < 0) {
    // The positions in this list are the indexes into ready below: node, signals, then keys. Keys
    // come last so that leaving them out does not shift the others.
    std::vector<int> fds{a.fd, host::SignalFd()};
    if (keysOpen) fds.push_back(0);
    std::vector<bool> ready;
    // With a key sequence half read, the wait is short so that Timeout can settle it; otherwise it
    // lasts until something is readable.
    const bool any = host::WaitReadable(fds, decoder.Pending() ? host::kEscDelayMs : -1, &ready);
    if (!any && decoder.Pending()) {
      decoder.Timeout();
      SendKeys(a, decoder);
    }
    if (!any) continue;
    if (ready[1]) {
      host::DrainSignalFd();
      const int sig = host::PendingSignal();
      if (sig != 0) {
        Out("\x1b[0m\x1b[?25h\r\nvelwatch: detached\r\n");
        code = 0;
        break;
      }
      if (host::WindowChangeCount() != windowChanges) {
        windowChanges = host::WindowChangeCount();
        MeasureTerminal(a);
        host::WriteAll(a.fd, w::Frame(w::Msg::kSize, SizeBytes(a)));
      }
    }
    if (keysOpen && ready[2]) {
      bool failed = false;
      const long n = host::ReadSome(0, buffer, sizeof buffer, &failed);
      // At end of input descriptor 0 would stay readable and spin the loop, so it is dropped while
      // the screen goes on. A count of -1 alone only means nothing was read.
      if (n <= 0 && n != -1) keysOpen = false;
      if (failed) keysOpen = false;
      for (long i = 0; i < n; ++i) {
        // Leaves before SendKeys, so keys typed ahead of it in the same read are not sent.
        if (buffer[i] == kDetachKey) {
          Out("\x1b[0m\x1b[?25h\r\nvelwatch: detached; the call goes on\r\n");
          code = 0;
          break;
        }
        decoder.Feed(uint8_t(buffer[i]));
      }
      if (code >= 0) break;
      SendKeys(a, decoder);
    }
    if (ready[0]) {
      bool failed = false;
      const long n = host::ReadSome(a.fd, buffer, sizeof buffer, &failed);
      if (n == 0 || failed) {
        Out("\x1b[0m\x1b[?25h\r\nvelwatch: the node closed the console socket\r\n");
        code = 1;
        break;
      }
      // A read may end inside a message; the reader keeps the part until more bytes come.
      if (n > 0) a.reader.Feed(buffer, size_t(n));
      w::Msg type;
      std::string payload;
      while (code < 0 && a.reader.Next(type, payload)) code = Handle(a, type, payload);
      if (a.reader.Broken()) {
        Out("\x1b[0m\r\nvelwatch: the node sent a malformed message\r\n");
        code = 1;
      }
    }
  }
  // Every way out of the loop is a break or a set code, never a return, so the terminal is always
  // restored here.
  host::TerminalRestore();
  host::CloseDescriptor(a.fd);
  return code;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, Options& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--list") {
      o.list = true;
    } else if (args[i] == "--watch") {
      o.watchOnly = true;
    } else if (args[i] == "--dir") {
      if (i + 1 >= args.size()) return false;
      o.dir = args[++i];
    } else if (args[i].rfind("--", 0) == 0 || !o.target.empty()) {
      return false;
    } else {
      o.target = args[i];
    }
  }
  // A list takes neither a target nor --watch; an attach needs a target.
  return o.list ? o.target.empty() && !o.watchOnly : !o.target.empty();
}

std::string SocketFor(const std::string& target, const std::string& dir) {
  // Any slash makes it a path, so a socket in the current directory is given as "./node3.sock".
  if (target.find('/') != std::string::npos) return target;
  if (!Digits(target) || dir.empty()) return {};
  return host::WatchSocketPath(dir, std::stoi(target));
}

std::string ListHeading() {
  return "NODE  CALLER                     MENU      LEFT   IDLE  LINE             STATE\n";
}

std::string ListLine(const std::string& socketName, const std::string& reply) {
  std::string node = socketName.substr(4, socketName.size() - 9);
  if (reply.empty()) return Pad(node, 6) + "(no answer: a door of the menus may be running)\n";
  std::string state;
  if (w::StatusValue(reply, "paging") == "yes") state += "PAGING ";
  if (w::StatusValue(reply, "controlled") == "yes") state += "controlled ";
  const std::string watchers = Column(reply, "watchers", 3);
  if (!watchers.empty() && watchers != "0") state += watchers + " watching";
  std::string left = Column(reply, "left", 5);
  // Each padded column is one wider than its cut, which keeps a space between neighbours. The
  // minutes are aligned right: "42" gets three spaces in front. Widths here must match
  // ListHeading.
  std::string line = Pad(Column(reply, "node", 5), 6) + Pad(Column(reply, "name", 26), 27) +
                     Pad(Column(reply, "menu", 8), 9) + std::string(5 - std::min<size_t>(5, left.size()), ' ') +
                     left + "  " + Pad(IdleText(Column(reply, "idle", 6)), 5) + " " +
                     Pad(Column(reply, "line", 16), 17) + state;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

int VelwatchMain(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Accepted only as the sole argument; beside others, ParseArguments rejects it as an unknown
  // option.
  if (args.size() == 1 && args[0] == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "velwatch " << VELMORA_VERSION << "\n";
    return 0;
  }
  Options o;
  if (!ParseArguments(args, o)) {
    std::cerr << kUsage;
    return 2;
  }
  // Runs after parsing, so --dir wins over the environment.
  if (o.dir.empty()) o.dir = host::GetEnv("VELMORA_WATCH_DIR");
  if (o.list) {
    if (o.dir.empty()) {
      std::cerr << "velwatch: no watch directory: set VELMORA_WATCH_DIR or give --dir\n";
      return 2;
    }
    return List(o);
  }
  const std::string path = SocketFor(o.target, o.dir);
  if (path.empty()) {
    std::cerr << "velwatch: " << host::VisibleText(o.target)
              << " names no node socket (a node number needs VELMORA_WATCH_DIR or --dir)\n";
    return 2;
  }
  return Attach(o, path);
}

}  // namespace velwatch
