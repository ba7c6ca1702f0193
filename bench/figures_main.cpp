// Whole-program figures of docs/PERFORMANCE.md, each against its floor in
// the same run: a large screen to a socket caller against `cat` of the same
// file (rounds interleaved), the hand-off cycle through velnode against
// three process starts, a slow caller's cost to the sending door against
// `cat`'s, and the door's memory for a huge screen and a huge menu.
//
//   velmora_figures [--build DIR] [--runs N] [--slow-kib K] [--dump DIR] [--only NAME]
//                   [--screen KIND]
//
// DIR holds velmora and velnode (default: the build this program belongs
// to). --dump writes the caller's bytes of each screen kind there, so two
// builds can be compared byte for byte. NAME is one of screen, handoff,
// slow, memory. KIND (ansi250, art79, macros, plain78) keeps the screen
// figures to one kind, for a profile of the door.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_build = VELMORA_BIN_DIR;
std::string g_dump;
std::string g_screen;  // one kind of screen only (profiling)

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

// A door on `node` with its caller on a socket; `caller` is our end.
struct RemoteDoor {
  pid_t pid = -1;
  int caller = -1;
  bool Start(Node& node) {
    node.DoorSys(true);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    const int null = DevNull();
    pid = Spawn({g_build + "/velmora", "Velmora.cfg"}, node.dir, null, null, null,
                {"VELMORA_LINE=fd:" + std::to_string(sv[1])}, sv[1]);
    ::close(null);
    ::close(sv[1]);
    caller = sv[0];
    // RIP probe: "not RIP" at once; ANSI probe and the far corner's request
    // (in the same write): a cursor report each.
    if (!ReadUntil(caller, "[!", 10000)) return false;
    SendAll(caller, "x");
    if (!ReadUntil(caller, "[6n", 10000)) return false;
    SendAll(caller, "\x1b[1;1R\x1b[25;1R");
    return ReadUntil(caller, "]: ", 10000);
  }
  ~RemoteDoor() {
    if (pid > 0) Stop(pid);
    if (caller >= 0) ::close(caller);
  }
};

// `cat` of `path` into a socket; the reader takes `chunk` bytes every
// `pauseMs`. Gives the wall time and fills `usage`.
double CatRound(const std::string& path, size_t chunk = 1 << 20, int pauseMs = 0,
                rusage* usage = nullptr) {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  const int null = DevNull();
  const double t0 = NowMs();
  pid_t pid = Spawn({"cat", path}, "", null, sv[1], null);
  ::close(sv[1]);
  ::close(null);
  std::vector<char> buf(chunk);
  for (;;) {
    if (pauseMs > 0) ::usleep(useconds_t(pauseMs) * 1000);
    ssize_t n = ::read(sv[0], buf.data(), buf.size());
    if (n <= 0) break;
  }
  const double t = NowMs() - t0;
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  if (usage) *usage = ru;
  ::close(sv[0]);
  return t;
}

// The same copy without a process start: a child forked beforehand copies
// the file into the socket once told to, so only the copy is timed.
double CopyRound(const std::string& path) {
  int sv[2], go[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  if (::pipe(go) != 0) return 0;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(sv[0]);
    ::close(go[1]);
    char c;
    if (::read(go[0], &c, 1) != 1) ::_exit(1);
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> buf(128 * 1024);
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(sv[1], buf.data() + done, size_t(n - done));
        if (w <= 0) ::_exit(1);
        done += w;
      }
    }
    ::_exit(0);
  }
  ::close(sv[1]);
  ::close(go[0]);
  std::vector<char> buf(1 << 20);
  const double t0 = NowMs();
  SendAll(go[1], "g");
  while (::read(sv[0], buf.data(), buf.size()) > 0) {
  }
  const double t = NowMs() - t0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(sv[0]);
  ::close(go[1]);
  return t;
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

struct ScreenFigure {
  std::string kind;
  double door = 0, cat = 0, ratio = 0, doorCpuMs = 0;
};

void ScreenFigures(int runs) {
  Node node;
  const std::map<std::string, std::string> screens = Screens(1 << 20);
  const char* keys = "QRST";
  std::map<std::string, char> keyOf;
  int k = 0;
  for (const auto& [kind, bytes] : screens) {
    WriteText(node / ("Big" + kind + ".BBS"), bytes);
    node.AddCommand(std::string("0,DISPLAYA,") + keys[k] + ",Big" + kind);
    keyOf[kind] = keys[k++];
  }
  RemoteDoor door;
  if (!door.Start(node)) {
    std::printf("screen: the door did not start\n");
    return;
  }
  std::printf("\n1 MiB screen, DISPLAYA, socket caller (median of %d interleaved rounds)\n", runs);
  std::printf("%-10s %9s %9s %8s %9s %8s %12s\n", "screen", "door ms", "cat ms", "ratio", "copy ms",
              "ratio", "door CPU ms");
  for (const auto& [kind, bytes] : screens) {
    if (!g_screen.empty() && kind != g_screen) continue;
    std::vector<double> d, c, r, cp, rc, cpu;
    for (int i = 0; i < runs; ++i) {
      const ProcStat before = Stat(door.pid);
      const double t0 = NowMs();
      SendAll(door.caller, std::string(1, keyOf[kind]));
      std::string seen;
      if (!ReadUntil(door.caller, "Press any key", 60000, 1 << 20, 0,
                     i == 0 && !g_dump.empty() ? &seen : nullptr)) {
        std::printf("screen %s: no pause prompt\n", kind.c_str());
        return;
      }
      const double t = NowMs() - t0;
      const ProcStat after = Stat(door.pid);
      if (!seen.empty()) WriteText(g_dump + "/" + kind + ".caller", seen);
      SendAll(door.caller, " ");
      ReadUntil(door.caller, "]: ", 10000);
      const double tc = CatRound(node / ("Big" + kind + ".BBS"));
      const double tp = CopyRound(node / ("Big" + kind + ".BBS"));
      d.push_back(t);
      c.push_back(tc);
      r.push_back(t / tc);
      cp.push_back(tp);
      rc.push_back(t / tp);
      cpu.push_back(double(after.cpuNs - before.cpuNs) / 1e6);
    }
    std::printf("%-10s %9.2f %9.2f %7.2fx %9.2f %7.2fx %12.2f\n", kind.c_str(), Median(d),
                Median(c), Median(r), Median(cp), Median(rc), Median(cpu));
  }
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

// Three process starts in a row: the floor of a cycle (the door ends, the
// batch runs, the door starts again).
double ThreeStarts() {
  const double f0 = NowMs();
  for (int s = 0; s < 3; ++s) {
    const int null = DevNull();
    pid_t p = Spawn({"/bin/true"}, "", null, null, null);
    ::close(null);
    int status = 0;
    ::waitpid(p, &status, 0);
  }
  return NowMs() - f0;
}

void HandOffFigures(int runs) {
  std::printf("\nhand-off cycle through velnode (median of %d, cycles and floors interleaved)\n",
              runs);
  std::printf("%-22s %9s %12s %8s %7s\n", "hand-off", "cycle ms", "3 starts ms", "ratio",
              "syncs");
  for (const bool again : {false, true}) {
    std::vector<double> cycle, floor, ratio;
    for (int i = 0; i < runs; ++i) {
      const double t = OneCycle(again);
      if (t < 0) {
        std::printf("handoff: no prompt\n");
        return;
      }
      const double f = ThreeStarts();
      cycle.push_back(t);
      floor.push_back(f);
      ratio.push_back(t / f);
    }
    // The file and directory syncs of one cycle, when strace is there to
    // count them.
    int syncs = -1;
    if (::access("/usr/bin/strace", X_OK) == 0) {
      std::string text;
      OneCycle(again,
               {"/usr/bin/strace", "-f", "-qq", "-e", "trace=fsync,fdatasync,sync_file_range,syncfs"},
               &text);
      syncs = 0;
      for (size_t at = text.find("sync"); at != std::string::npos; at = text.find("sync", at + 1))
        ++syncs;
    }
    std::printf("%-22s %9.2f %12.2f %7.2fx %7d\n", again ? "again, same minute" : "first of the call",
                Median(cycle), Median(floor), Median(ratio), syncs);
  }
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
  const double tc = CatRound(node / "Slow.BBS", 1024, 10, &ru);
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
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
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
  if (only.empty() || only == "handoff") HandOffFigures(runs);
  if (only.empty() || only == "slow") SlowFigures(slowKib);
  if (only.empty() || only == "memory") MemoryFigures();
  return 0;
}
