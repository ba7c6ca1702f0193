// SPDX-License-Identifier: BSD-2-Clause
// Whole-program figures of docs/PERFORMANCE.md, each against its floors in
// the same run, rounds interleaved and their order rotated: a large screen
// to a socket caller against `cat` of the same bytes (started with
// posix_spawn, nothing else timed), an in-process copier of the file and
// the socket alone; the same screens on a UTF-8 line and on a telnet line
// against the CP437 door; the hand-off cycle through velnode against three process starts
// plus the same file work with the same syncs done by plain code; a slow
// caller's cost to the sending door against `cat`'s; the door's memory for
// a huge screen and a huge menu. Every ratio is the median of the per-round
// ratios with their 25th to 75th percentile.
//
//   velmora_figures [--build DIR] [--runs N] [--slow-kib K] [--dump DIR] [--only NAME]
//                   [--screen KIND] [--tcp] [--unsynced-trm]
//
// DIR holds velmora and velnode (default: the build this program belongs
// to). --dump writes the caller's bytes of each screen kind there, so two
// builds can be compared byte for byte. NAME is one of screen, handoff,
// slow, memory, trace (the file operations of one hand-off cycle, through
// strace). KIND (ansi250, art79, macros, plain78) keeps the screen figures
// to one kind, for a profile of the door. --tcp makes every caller socket
// a loopback TCP connection instead of an AF_UNIX pair. --unsynced-trm
// leaves the sync of Vetemp.trm out of the hand-off's floor, for a door
// that writes it without one.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_build = VELMORA_BIN_DIR;
std::string g_dump;
std::string g_screen;  // one kind of screen only (profiling)
bool g_tcp = false;    // loopback TCP callers instead of AF_UNIX pairs

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = p * double(v.size() - 1);
  const size_t lo = size_t(at);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

// "1.07x (1.02-1.12)": the median of per-round ratios, 25th to 75th percentile.
std::string Ratio(const std::vector<double>& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2fx (%.2f-%.2f)", Median(r), Percentile(r, 0.25),
                Percentile(r, 0.75));
  return text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// ---- the node ----

struct Node {
  std::string dir;
  Node() {
    char pattern[] = "/tmp/velmora-figures-XXXXXX";
    dir = ::mkdtemp(pattern);
    fs::copy(VELMORA_SOURCE_DIR "/demo", dir, fs::copy_options::recursive);
    // A door that ends at once, so a cycle measures the door's own work.
    WriteText(dir + "/HELLO.BAT", "@ECHO OFF\r\ntrue\r\n");
    std::string cfg = ReadText(dir + "/Velmora.cfg");
    cfg.replace(0, cfg.find("\r\n"), "GAP");
    WriteText(dir + "/Velmora.cfg", cfg);
    DoorSys(false);
  }
  ~Node() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void DoorSys(bool remote) {
    std::vector<std::string> lines = {remote ? "COM1:" : "COM0:",
                                      remote ? "38400" : "0",
                                      "8",
                                      "1",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "",
                                      "Perf Caller",
                                      "Testville",
                                      "555-0100",
                                      "",
                                      "",
                                      "10",
                                      "",
                                      "",
                                      "",
                                      "60",
                                      "GR"};
    for (int i = 0; i < 15; ++i) lines.push_back("");
    lines.push_back("Perf");
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    WriteText(dir + "/DOOR.SYS", text);
  }
  void AddCommand(const std::string& line) {
    std::ofstream out(dir + "/Main.mnu", std::ios::binary | std::ios::app);
    out << line << "\r\n";
  }
  std::string operator/(const std::string& name) const { return dir + "/" + name; }
};

// ---- processes ----

pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, int in, int out, int err,
            const std::vector<std::string>& env = {}, int keepFd = -1, bool newSession = false) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (newSession) ::setsid();
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  if (newSession) ::ioctl(0, TIOCSCTTY, 0);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keepFd) ::close(fd);
  if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

int DevNull() { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }

// Reads `fd` until `needle` has come; keeps only the bytes a needle can
// still span, so a 100 MiB screen costs nothing to receive. With a chunk
// and a pause, reads like a slow caller. False on time-out or end.
bool ReadUntil(int fd, const std::string& needle, double timeoutMs = 60000, size_t chunk = 1 << 20,
               int pauseMs = 0, std::string* keep = nullptr, size_t* total = nullptr) {
  std::string tail;
  std::vector<char> buf(chunk);
  const double end = NowMs() + timeoutMs;
  for (;;) {
    const double left = end - NowMs();
    if (left <= 0) return false;
    if (pauseMs > 0) ::usleep(useconds_t(pauseMs) * 1000);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) continue;
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) return false;
    if (keep) keep->append(buf.data(), size_t(n));
    if (total) *total += size_t(n);
    tail.append(buf.data(), size_t(n));
    if (tail.find(needle) != std::string::npos) return true;
    if (tail.size() > needle.size()) tail.erase(0, tail.size() - needle.size());
  }
}

void SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

struct ProcStat {
  uint64_t cpuNs = 0;
  long voluntary = 0, involuntary = 0;
  long rssKiB = 0, hwmKiB = 0, pssKiB = 0;
};

long StatusField(const std::string& text, const std::string& name) {
  size_t at = text.find(name);
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + name.size());
}

ProcStat Stat(pid_t pid) {
  ProcStat s;
  const std::string base = "/proc/" + std::to_string(pid);
  s.cpuNs = std::strtoull(ReadText(base + "/schedstat").c_str(), nullptr, 10);
  const std::string status = ReadText(base + "/status");
  s.voluntary = StatusField(status, "\nvoluntary_ctxt_switches:");
  s.involuntary = StatusField(status, "\nnonvoluntary_ctxt_switches:");
  s.rssKiB = StatusField(status, "\nVmRSS:");
  s.hwmKiB = StatusField(status, "\nVmHWM:");
  s.pssKiB = StatusField(ReadText(base + "/smaps_rollup"), "\nPss:");
  return s;
}

void ResetPeak(pid_t pid) { WriteText("/proc/" + std::to_string(pid) + "/clear_refs", "5"); }

void Stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// A connected pair of caller sockets, both close-on-exec: an AF_UNIX pair,
// or with --tcp a loopback TCP connection. [0] is the caller's end.
bool CallerPair(int sv[2]) {
  if (!g_tcp) return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  sv[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ok = ok && ::connect(sv[0], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  sv[1] = ok ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  ::close(listener);
  return sv[1] >= 0;
}

// The caller's reader of every timed round, door or floor alike: one
// buffer made beforehand, reads of up to 1 MiB, the needle looked for in
// each read (and across two).
struct Reader {
  static constexpr size_t kChunk = 1 << 20;
  std::vector<char> buf = std::vector<char>(kChunk + 64, 'x');
  bool Until(int fd, std::string_view needle) {
    size_t carry = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buf.data() + carry, kChunk);
      if (n <= 0) return false;
      const size_t have = carry + size_t(n);
      if (::memmem(buf.data(), have, needle.data(), needle.size()) != nullptr) return true;
      carry = std::min(have, needle.size() - 1);
      std::memmove(buf.data(), buf.data() + have - carry, carry);
    }
  }
};

void ReceiveTimeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A door on `node` with its caller on a socket; `caller` is our end.
// `words` are the line's words (",utf8").
struct RemoteDoor {
  pid_t pid = -1;
  int caller = -1;
  bool Start(Node& node, const std::vector<std::string>& env = {}, const std::string& words = "") {
    node.DoorSys(true);
    int sv[2];
    if (!CallerPair(sv)) return false;
    const int null = DevNull();
    std::vector<std::string> all = env;
    all.push_back("VELMORA_LINE=fd:" + std::to_string(sv[1]) + words);
    pid = Spawn({g_build + "/velmora", "Velmora.cfg"}, node.dir, null, null, null, all, sv[1]);
    ::close(null);
    ::close(sv[1]);
    caller = sv[0];
    // The probes come in one write: the RIPscript query (left unanswered,
    // as most terminals do), the ANSI probe and the far corner's request,
    // each answered with a cursor report.
    if (!ReadUntil(caller, "[6n", 10000)) return false;
    SendAll(caller, "\x1b[1;1R\x1b[25;1R");
    if (!ReadUntil(caller, "]: ", 10000)) return false;
    ReceiveTimeout(caller, 60);
    return true;
  }
  ~RemoteDoor() {
    if (pid > 0) Stop(pid);
    if (caller >= 0) ::close(caller);
  }
};

const char* CatPath() { return ::access("/bin/cat", X_OK) == 0 ? "/bin/cat" : "/usr/bin/cat"; }

// `cat` of `path` into a socket, started with posix_spawn (no PATH search,
// no descriptors to close: every one of ours is close-on-exec), its
// arguments, file actions and the reader's buffer made beforehand, so the
// timed window holds the start and the copy alone. The reader takes the
// bytes until `needle`, or with `chunk` and `pauseMs` reads like a slow
// caller until the end. Gives the wall time and fills `usage`.
double CatRound(Reader& reader, const std::string& path, std::string_view needle,
                size_t chunk = 0, int pauseMs = 0, rusage* usage = nullptr) {
  int sv[2];
  if (!CallerPair(sv)) return -1;
  ReceiveTimeout(sv[0], 60);
  const int null = DevNull();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null, 0);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
  posix_spawn_file_actions_adddup2(&actions, null, 2);
  std::string file = path;
  char* argv[] = {const_cast<char*>(CatPath()), file.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const double t0 = NowMs();
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
  if (chunk == 0) {
    reader.Until(sv[0], needle);
  } else {
    ::close(sv[1]);
    sv[1] = -1;
    for (;;) {
      if (pauseMs > 0) ::usleep(useconds_t(pauseMs) * 1000);
      if (::read(sv[0], reader.buf.data(), chunk) <= 0) break;
    }
  }
  const double t = NowMs() - t0;
  posix_spawn_file_actions_destroy(&actions);
  if (sv[1] >= 0) ::close(sv[1]);
  ::close(null);
  int status = 0;
  rusage ru{};
  if (spawned == 0) ::wait4(pid, &status, 0, &ru);
  if (usage) *usage = ru;
  ::close(sv[0]);
  return spawned == 0 ? t : -1;
}

// The physical floors, in this process: a thread made beforehand is told
// to go (a byte on a pipe, as the door is told by the caller's key) and
// copies the file into the socket with read and write (`fromMemory`
// false), or writes the same bytes from memory (the socket alone).
double InProcessRound(Reader& reader, const std::string& path, const std::string& bytes,
                      bool fromMemory, std::string_view needle) {
  int sv[2], go[2];
  if (!CallerPair(sv) || ::pipe2(go, O_CLOEXEC) != 0) return -1;
  ReceiveTimeout(sv[0], 60);
  std::vector<char> buf(128 * 1024, 'x');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::thread copier([&] {
    char c;
    if (::read(go[0], &c, 1) != 1) return;
    auto put = [&](const char* p, size_t n) {
      for (size_t done = 0; done < n;) {
        const ssize_t w = ::write(sv[1], p + done, n - done);
        if (w <= 0) return false;
        done += size_t(w);
      }
      return true;
    };
    if (fromMemory) {
      put(bytes.data(), bytes.size());
      return;
    }
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0 || !put(buf.data(), size_t(n))) return;
    }
  });
  const double t0 = NowMs();
  SendAll(go[1], "g");
  const bool ok = reader.Until(sv[0], needle);
  const double t = NowMs() - t0;
  ::close(go[1]);
  copier.join();
  ::close(go[0]);
  ::close(fd);
  ::close(sv[0]);
  ::close(sv[1]);
  return ok ? t : -1;
}

// ---- the screens ----

std::string Repeat(const std::string& line, size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += line + "\r\n";
  return s;
}

// The three kinds of large screen, and one full of macros.
std::map<std::string, std::string> Screens(size_t bytes) {
  std::map<std::string, std::string> screens;
  std::string ansi = "\x1b[1;33;44m";
  for (int c = 0xb0; c < 0xe0; ++c) ansi += char(c);
  while (ansi.size() < 250) ansi += "\x1b[0m Velmora \x1b[1;36m";
  ansi.resize(250);
  screens["ansi250"] = Repeat(ansi, bytes);
  std::string plain;
  for (int i = 0; plain.size() < 78; ++i)
    plain += "Welcome to the Velmora demo board, line of plain text ";
  plain.resize(78);
  screens["plain78"] = Repeat(plain, bytes);
  // ANSI art: colour changes every few cells, block glyphs, 79 columns.
  std::string art, row;
  for (int r = 0; art.size() < bytes; ++r) {
    row.clear();
    for (int col = 0; col < 79; col += 6) {
      row += "\x1b[" + std::to_string(r % 2) + ";3" + std::to_string((r + col) % 8) + ";4" +
             std::to_string((col / 6) % 8) + "m";
      row += std::string(size_t(std::min(6, 79 - col)), char(0xb0 + (r + col) % 4));
    }
    art += row + "\r\n";
  }
  screens["art79"] = art;
  screens["macros"] =
      Repeat("Hello @USER@ on node @NODE@, @TIMELEFT@ minutes left at @BOARDNAME@", bytes);
  return screens;
}

constexpr std::string_view kPause = "Press any key";

// One timed screen: the key to the pause prompt; then the prompt answered
// and the menu's prompt waited for, untimed.
double DoorRound(RemoteDoor& door, Reader& reader, char key, std::string* keep) {
  const double t0 = NowMs();
  SendAll(door.caller, std::string(1, key));
  bool ok;
  if (keep) {
    ok = ReadUntil(door.caller, std::string(kPause), 60000, 1 << 20, 0, keep);
  } else {
    ok = reader.Until(door.caller, kPause);
  }
  const double t = NowMs() - t0;
  SendAll(door.caller, " ");
  return ok && ReadUntil(door.caller, "]: ", 10000) ? t : -1;
}

void ScreenFigures(int runs) {
  Node node;
  const std::map<std::string, std::string> screens = Screens(1 << 20);
  const char* keys = "QRST";
  std::map<std::string, char> keyOf;
  int k = 0;
  for (const auto& [kind, bytes] : screens) {
    WriteText(node / ("Big" + kind + ".BBS"), bytes);
    // The floors' copy: the screen with the prompt the reader waits for.
    WriteText(node / ("Floor" + kind), bytes + std::string(kPause));
    node.AddCommand(std::string("0,DISPLAYA,") + keys[k] + ",Big" + kind);
    keyOf[kind] = keys[k++];
  }
  RemoteDoor door, door8, doorT;
  if (!door.Start(node) || !door8.Start(node, {}, ",utf8") || !doorT.Start(node, {}, ",telnet")) {
    std::printf("screen: the door did not start\n");
    return;
  }
  Reader reader;
  std::printf(
      "\n1 MiB screen, DISPLAYA, %s caller (medians of %d rounds, interleaved and rotated;\n"
      "ratios: median of per-round ratios, 25th-75th percentile)\n",
      g_tcp ? "loopback TCP" : "AF_UNIX", runs);
  std::printf("%-8s %7s %7s %7s %7s %7s %7s %7s | %-19s %-19s %-19s %-19s %-19s\n", "screen",
              "door", "utf8", "telnet", "cat", "copier", "socket", "CPU", "door / cat",
              "door / copier", "door / socket", "utf8 / cp437 door", "telnet / cp437 door");
  for (const auto& [kind, bytes] : screens) {
    if (!g_screen.empty() && kind != g_screen) continue;
    const std::string floorFile = node / ("Floor" + kind);
    const std::string floorBytes = ReadText(floorFile);
    std::vector<double> d, d8, dt, c, cp, so, cpu, rc, rcp, rso, r8, rt;
    for (int i = 0; i < runs; ++i) {
      double t[6] = {};
      double cpuMs = 0;
      // One door's timed screen; the first round's bytes kept under --dump.
      const auto doorRound = [&](RemoteDoor& which, const char* suffix) {
        std::string seen;
        const bool dump = i == 0 && !g_dump.empty();
        const double ms = DoorRound(which, reader, keyOf[kind], dump ? &seen : nullptr);
        if (dump) WriteText(g_dump + "/" + kind + suffix, seen);
        return ms;
      };
      for (int step = 0; step < 6; ++step) {
        switch ((step + i) % 6) {
          case 0: {
            const ProcStat before = Stat(door.pid);
            t[0] = doorRound(door, ".caller");
            cpuMs = double(Stat(door.pid).cpuNs - before.cpuNs) / 1e6;
            break;
          }
          case 1:
            t[1] = doorRound(door8, ".utf8.caller");
            break;
          case 2:
            t[2] = CatRound(reader, floorFile, kPause);
            break;
          case 3:
            t[3] = InProcessRound(reader, floorFile, floorBytes, false, kPause);
            break;
          case 4:
            t[4] = InProcessRound(reader, floorFile, floorBytes, true, kPause);
            break;
          case 5:
            t[5] = doorRound(doorT, ".telnet.caller");
            break;
        }
      }
      if (*std::min_element(t, t + 6) <= 0) {
        static const char* const kWhat[] = {"door",   "utf8 door", "cat",
                                            "copier", "socket",    "telnet door"};
        std::printf("screen %s: round %d of the %s failed\n", kind.c_str(), i + 1,
                    kWhat[std::min_element(t, t + 6) - t]);
        return;
      }
      d.push_back(t[0]);
      d8.push_back(t[1]);
      c.push_back(t[2]);
      cp.push_back(t[3]);
      so.push_back(t[4]);
      cpu.push_back(cpuMs);
      rc.push_back(t[0] / t[2]);
      rcp.push_back(t[0] / t[3]);
      rso.push_back(t[0] / t[4]);
      r8.push_back(t[1] / t[0]);
      dt.push_back(t[5]);
      rt.push_back(t[5] / t[0]);
    }
    std::printf("%-8s %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f | %-19s %-19s %-19s %-19s %-19s\n",
                kind.c_str(), Median(d), Median(d8), Median(dt), Median(c), Median(cp),
                Median(so), Median(cpu), Ratio(rc).c_str(), Ratio(rcp).c_str(),
                Ratio(rso).c_str(), Ratio(r8).c_str(), Ratio(rt).c_str());
  }
}

// ---- the console socket ----

// A sysop's client on a node's console socket, in a child that reads and
// drops everything the node sends until it closes.
pid_t AttachReader(const std::string& socketPath) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  for (int i = 0; i < 200 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0; ++i)
    ::usleep(10000);
  // Attach, watching, on an 80 x 25 terminal.
  SendAll(fd, std::string("\x01\x03\x00w\x19\x50", 6));
  std::vector<char> buf(1 << 16);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::_exit(0);
}

void WatchFigures(int runs) {
  Node plain, watched;
  const std::string screen = Screens(1 << 20)["ansi250"];
  for (Node* n : {&plain, &watched}) {
    WriteText(*n / "Big.BBS", screen);
    n->AddCommand("0,DISPLAYA,Q,Big");
  }
  RemoteDoor without, with;
  if (!without.Start(plain) ||
      !with.Start(watched, {"VELMORA_WATCH_DIR=" + watched / "watch", "VELMORA_NODE=1",
                            "VELMORA_LOG=" + watched / "sysop.log"})) {
    std::printf("watch: a door did not start\n");
    return;
  }
  const pid_t client = AttachReader(watched / "watch/node1.sock");
  ::usleep(200000);
  if (ReadText(watched / "sysop.log").find("console attached") == std::string::npos) {
    std::printf("watch: the client did not attach\n");
    return;
  }
  // Waiting at the prompt, nothing changing: wake-ups over five seconds.
  const ProcStat w0 = Stat(with.pid), n0 = Stat(without.pid);
  ::usleep(5000000);
  const ProcStat w1 = Stat(with.pid), n1 = Stat(without.pid);
  std::printf("\nconsole socket: a door waiting at the prompt, 5 s\n");
  std::printf("with a client attached: %.1f wake-ups a second; without: %.1f\n",
              (w1.voluntary - w0.voluntary) / 5.0, (n1.voluntary - n0.voluntary) / 5.0);

  std::printf("1 MiB ANSI screen, socket caller, with a watching client against without (median of %d interleaved rounds)\n",
              runs);
  std::vector<double> tw, tn, r, cw, cn;
  for (int i = 0; i < runs; ++i) {
    double t[2];
    ProcStat before[2], after[2];
    RemoteDoor* doors[2] = {&with, &without};
    // Each goes first in every other round: the machine's drift falls on both.
    for (int k = 0; k < 2; ++k) {
      const int d = (i + k) % 2;
      before[d] = Stat(doors[d]->pid);
      const double t0 = NowMs();
      SendAll(doors[d]->caller, "Q");
      size_t got = 0;
      if (!ReadUntil(doors[d]->caller, "Press any key", 60000, 1 << 20, 0, nullptr, &got) ||
          got < screen.size()) {
        std::printf("watch: no pause prompt\n");
        return;
      }
      t[d] = NowMs() - t0;
      // The processor time is booked when the door blocks at the prompt.
      ::usleep(5000);
      after[d] = Stat(doors[d]->pid);
      SendAll(doors[d]->caller, " ");
      ReadUntil(doors[d]->caller, "]: ", 10000);
    }
    tw.push_back(t[0]);
    tn.push_back(t[1]);
    r.push_back(t[0] / t[1]);
    cw.push_back(double(after[0].cpuNs - before[0].cpuNs) / 1e6);
    cn.push_back(double(after[1].cpuNs - before[1].cpuNs) / 1e6);
  }
  std::printf("with: %.2f ms (CPU %.2f ms); without: %.2f ms (CPU %.2f ms); ratio %.2fx, CPU %.2fx\n",
              Median(tw), Median(cw), Median(tn), Median(cn), Median(r), Median(cw) / Median(cn));
  Stop(with.pid);
  with.pid = -1;
  int status = 0;
  ::waitpid(client, &status, 0);
}

// ---- the hand-off cycle ----

// A node for the cycles: the drop files' minutes lines read "060", so the
// door's "60" is a change at the first hand-off of the call, as when a
// minute has gone by since the BBS wrote them.
void PrepareHandOff(Node& node) {
  for (const auto& [name, line] : {std::pair<std::string, int>{"DOOR.SYS", 19}, {"TRIBBS.SYS", 7}}) {
    std::string text = ReadText(node / name);
    size_t at = 0;
    for (int i = 1; i < line; ++i) at = text.find("\r\n", at) + 2;
    text.replace(at, text.find("\r\n", at) - at, "060");
    WriteText(node / name, text);
  }
}

// The key that picks a door to the next prompt, with velnode running the
// batch in between: the first hand-off of a call (the drop files' minutes
// and the node's time limit change), or with `again` the second one within
// the same minute (the door finds its own figures there). -1 when a prompt
// did not come.
double OneCycle(bool again, const std::vector<std::string>& wrapper = {},
                std::string* traceLog = nullptr) {
  Node node;
  PrepareHandOff(node);
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  std::vector<std::string> argv = wrapper;
  if (traceLog) {
    argv.push_back("-o");
    argv.push_back(node / "strace.log");
  }
  argv.push_back(g_build + "/velnode");
  argv.push_back("Velmora.cfg");
  pid_t pid = Spawn(argv, node.dir, slave, slave, slave, {}, -1, true);
  ::close(slave);
  double t = -1;
  bool ok = ReadUntil(master, "]: ", 20000);
  if (ok && again) {
    SendAll(master, "D");
    ok = ReadUntil(master, "]: ", 20000);
    if (traceLog) WriteText(node / "strace.log", "");  // only the measured cycle counts
  }
  if (ok) {
    const double t0 = NowMs();
    SendAll(master, "D");
    if (ReadUntil(master, "]: ", 20000)) t = NowMs() - t0;
  }
  Stop(pid);
  ::close(master);
  if (traceLog) *traceLog = ReadText(node / "strace.log");
  return t;
}

// `/bin/true` started with posix_spawn and waited for.
void BareStart() {
  static char path[] = "/bin/true";
  char* argv[] = {path, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, path, nullptr, nullptr, argv, envp) != 0) return;
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// A file replaced as the door replaces one: a temporary written, synced
// when `sync`, renamed over the old.
void ReplaceFile(const std::string& path, const std::string& bytes, bool sync) {
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, bytes.data(), bytes.size()) < 0) {
  }
  if (sync) ::fsync(fd);
  ::close(fd);
  ::rename(temp.c_str(), path.c_str());
}

void SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(fd);
  ::close(fd);
}

// The floor of a cycle: three process starts (the door ends, the batch
// runs, the door starts again) and the cycle's file work done by plain
// code, with the same syncs: the first of the call rewrites both drop
// files' minutes lines and the node's time limit (and syncs nwork/); both
// write the three hand-off files and sync the
// node directory once, and at the return read and remove them.
struct HandOffFloor {
  Node node;
  std::vector<std::pair<std::string, bool>> files;  // name, synced
  bool again;
  int Syncs() const {
    int n = again ? 1 : 2;
    for (const auto& f : files) n += f.second;
    return n;
  }
  HandOffFloor(bool again_, bool syncTerminalAnswers) : again(again_) {
    PrepareHandOff(node);
    if (!again) files = {{"DOOR.SYS", true}, {"TRIBBS.SYS", true}, {"nwork/doors.tmp", true}};
    files.push_back({"Vetemp.bat", true});
    files.push_back({"Vetemp.trm", syncTerminalAnswers});
    files.push_back({"Vetemp.tmp", true});
  }
  double Round() {
    std::vector<std::string> bytes;
    for (const auto& f : files)
      bytes.push_back(f.first.starts_with("Vetemp") ? std::string(120, 'v') : ReadText(node / f.first));
    const double t0 = NowMs();
    BareStart();
    for (size_t i = 0; i < files.size(); ++i) {
      std::string text = ReadText(node / files[i].first);
      if (text.empty()) text = bytes[i];
      ReplaceFile(node / files[i].first, text, files[i].second);
    }
    SyncDir(node.dir);
    if (!again) SyncDir(node / "nwork");
    BareStart();
    BareStart();
    for (const auto& f : files) {
      if (!f.first.starts_with("Vetemp")) continue;
      const std::string text = ReadText(node / f.first);
      ::unlink((node / f.first).c_str());
    }
    return NowMs() - t0;
  }
};

// The door's syncs in one cycle, counted with strace when it is there; -1
// without it.
int CycleSyncs(bool again) {
  if (::access("/usr/bin/strace", X_OK) != 0) return -1;
  std::string text;
  OneCycle(again, {"/usr/bin/strace", "-f", "-qq", "-e", "trace=fsync,fdatasync,sync_file_range,syncfs"},
           &text);
  int syncs = 0;
  for (size_t at = text.find("sync"); at != std::string::npos; at = text.find("sync", at + 1))
    ++syncs;
  return syncs;
}

void HandOffFigures(int runs, bool syncTerminalAnswers) {
  std::printf(
      "\nhand-off cycle through velnode (medians of %d, cycles and floors interleaved and "
      "rotated)\n",
      runs);
  std::printf("%-20s %9s %9s %7s %7s | %-19s %-19s\n", "hand-off", "cycle ms", "floor ms",
              "syncs", "floor's", "cycle / floor", "cycle / 3 starts");
  for (const bool again : {false, true}) {
    std::vector<double> cycle, floor, starts, ratio, ratioStarts;
    const int floorSyncs = HandOffFloor(again, syncTerminalAnswers).Syncs();
    for (int i = 0; i < runs; ++i) {
      double t = 0, f = 0, s = 0;
      for (int step = 0; step < 3; ++step) {
        switch ((step + i) % 3) {
          case 0:
            t = OneCycle(again);
            break;
          case 1:
            f = HandOffFloor(again, syncTerminalAnswers).Round();
            break;
          case 2: {
            const double s0 = NowMs();
            for (int n = 0; n < 3; ++n) BareStart();
            s = NowMs() - s0;
            break;
          }
        }
      }
      if (t < 0) {
        std::printf("handoff: no prompt\n");
        return;
      }
      cycle.push_back(t);
      floor.push_back(f);
      starts.push_back(s);
      ratio.push_back(t / f);
      ratioStarts.push_back(t / s);
    }
    std::printf("%-20s %9.2f %9.2f %7d %7d | %-19s %-19s\n",
                again ? "again, same minute" : "first of the call", Median(cycle), Median(floor),
                CycleSyncs(again), floorSyncs, Ratio(ratio).c_str(), Ratio(ratioStarts).c_str());
  }
}

// The file operations of one cycle (the first of a call), for a look at
// what the door does.
void TraceFigures() {
  if (::access("/usr/bin/strace", X_OK) != 0) {
    std::printf("trace: no strace\n");
    return;
  }
  std::string text;
  OneCycle(false,
           {"/usr/bin/strace", "-f", "-qq", "-e",
            "trace=openat,rename,renameat,renameat2,fsync,fdatasync,unlink,unlinkat,getdents64,"
            "newfstatat,stat,statx"},
           &text);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find("/lib") == std::string::npos && line.find("/etc/") == std::string::npos &&
        line.find("/proc/") == std::string::npos)
      std::printf("%s\n", line.c_str());
}

// ---- a slow caller ----

void SlowFigures(size_t kib) {
  Node node;
  WriteText(node / "Slow.BBS", Screens(kib << 10)["ansi250"]);
  node.AddCommand("0,DISPLAYA,Q,Slow");
  RemoteDoor door;
  if (!door.Start(node)) return;
  const ProcStat before = Stat(door.pid);
  const double t0 = NowMs();
  SendAll(door.caller, "Q");
  const bool ok = ReadUntil(door.caller, "Press any key", 600000, 1024, 10);
  const double t = NowMs() - t0;
  const ProcStat after = Stat(door.pid);
  if (!ok) {
    std::printf("slow: no pause prompt\n");
    return;
  }
  rusage ru{};
  Reader reader;
  const double tc = CatRound(reader, node / "Slow.BBS", kPause, 1024, 10, &ru);
  const double catCpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                        (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  std::printf("\na caller reading 1 KiB every 10 ms, %zu KiB ANSI screen\n", kib);
  std::printf("door: %.0f ms, %ld wake-ups (%.1f a second), %ld preempted, %.1f ms CPU\n", t,
              after.voluntary - before.voluntary, (after.voluntary - before.voluntary) / (t / 1000),
              after.involuntary - before.involuntary, double(after.cpuNs - before.cpuNs) / 1e6);
  std::printf("cat:  %.0f ms, %ld wake-ups (%.1f a second), %ld preempted, %.1f ms CPU\n", tc,
              ru.ru_nvcsw, ru.ru_nvcsw / (tc / 1000), ru.ru_nivcsw, catCpu);
}

// ---- memory ----

void MemoryFigures() {
  std::printf("\nresident memory of the door\n");
  {
    Node node;
    // 100 MiB, written fast: one line repeated.
    {
      const std::string block = Screens(1 << 20)["ansi250"];
      std::ofstream out(node / "Huge.BBS", std::ios::binary);
      for (int i = 0; i < 100; ++i) out << block;
    }
    node.AddCommand("0,DISPLAYA,Q,Huge");
    RemoteDoor door;
    if (!door.Start(node)) return;
    const ProcStat idle = Stat(door.pid);
    ResetPeak(door.pid);
    const ProcStat reset = Stat(door.pid);
    SendAll(door.caller, "Q");
    const double t0 = NowMs();
    const bool ok = ReadUntil(door.caller, "Press any key", 120000);
    const double t = NowMs() - t0;
    const ProcStat after = Stat(door.pid);
    std::printf("waiting at a prompt: RSS %ld KiB, PSS %ld KiB\n", idle.rssKiB, idle.pssKiB);
    std::printf("100 MiB screen%s: %.0f ms, peak RSS %ld KiB, %+ld KiB over the RSS before it\n",
                ok ? "" : " (no pause prompt)", t, after.hwmKiB, after.hwmKiB - reset.rssKiB);
  }
  {
    Node node;
    // The demo's commands, then 200 MB of lines above the caller's level:
    // every pass reads all of it.
    {
      std::ofstream out(node / "Main.mnu", std::ios::binary | std::ios::app);
      const std::string block = Repeat("32000,MENU,Z,Nowhere", 1 << 20);
      for (int i = 0; i < 200; ++i) out << block;
    }
    RemoteDoor door;
    if (!door.Start(node)) return;
    ResetPeak(door.pid);
    const ProcStat reset = Stat(door.pid);
    std::vector<double> keys;
    for (int i = 0; i < 3; ++i) {
      const double t0 = NowMs();
      SendAll(door.caller, "J");  // no command: the menu is read and shown again
      if (!ReadUntil(door.caller, "]: ", 60000)) break;
      keys.push_back(NowMs() - t0);
    }
    const ProcStat after = Stat(door.pid);
    std::printf(
        "200 MB menu: %.0f ms a key (median of %zu), peak RSS %ld KiB, %+ld KiB over the RSS "
        "before\n",
        Median(keys), keys.size(), after.hwmKiB, after.hwmKiB - reset.rssKiB);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  size_t slowKib = 1024;
  std::string only;
  bool unsyncedAnswers = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tcp") {
      g_tcp = true;
      continue;
    }
    if (a == "--unsynced-trm") {
      unsyncedAnswers = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const std::string v = argv[++i];
    if (a == "--build")
      g_build = fs::absolute(v).string();
    else if (a == "--runs")
      runs = std::max(1, std::atoi(v.c_str()));
    else if (a == "--slow-kib")
      slowKib = size_t(std::max(1, std::atoi(v.c_str())));
    else if (a == "--dump")
      g_dump = v;
    else if (a == "--only")
      only = v;
    else if (a == "--screen")
      g_screen = v;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::printf("build: %s\n", g_build.c_str());
  if (only.empty() || only == "screen") ScreenFigures(runs);
  if (only.empty() || only == "handoff") HandOffFigures(runs, !unsyncedAnswers);
  if (only == "trace") TraceFigures();
  if (only.empty() || only == "slow") SlowFigures(slowKib);
  if (only.empty() || only == "memory") MemoryFigures();
  if (only.empty() || only == "watch") WatchFigures(runs);
  return 0;
}
