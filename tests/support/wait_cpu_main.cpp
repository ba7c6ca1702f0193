// SPDX-License-Identifier: BSD-2-Clause
// velmora_wait_cpu: starts a built door under a pseudo-terminal with a local
// logon, leaves it waiting for a key for a while and prints the processor
// time it used meanwhile (from /proc/PID/stat). A door that waits must block,
// so the figure should be a few milliseconds at most.
//
//   velmora_wait_cpu DOOR WORKDIR CONFIG [SECONDS]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pty_runner.h"
#include "vt_screen.h"

namespace {

// User and system time of a process in clock ticks; false when unreadable.
bool ProcessTicks(int pid, long& user, long& system) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  fields >> user >> system;
  return bool(fields);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DOOR WORKDIR CONFIG [SECONDS]\n", argv[0]);
    return 2;
  }
  int seconds = argc > 4 ? std::atoi(argv[4]) : 10;
  if (seconds < 1) seconds = 10;
  testsupport::PtyRunner door;
  testsupport::PtyOptions options;
  options.args = {argv[3], "/L"};
  options.cwd = argv[2];
  if (!door.Start(argv[1], options)) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[1], door.Error().c_str());
    return 1;
  }
  if (!testsupport::WaitForScreenText(door, "Please enter your name:", 10000)) {
    std::fprintf(stderr, "the door did not ask for a name; its terminal got:\n%s\n", door.Output().substr(0, 2000).c_str());
    return 1;
  }
  door.Write("Wait Watcher\r");
  if (!testsupport::WaitForScreenText(door, "(LOCAL)", 10000)) {
    std::fprintf(stderr, "the door did not draw its status line\n");
    return 1;
  }
  door.Drain(1000);  // let it settle at its key wait
  long user0 = 0, sys0 = 0, user1 = 0, sys1 = 0;
  if (!ProcessTicks(door.Pid(), user0, sys0)) {
    std::fprintf(stderr, "cannot read /proc/%d/stat\n", door.Pid());
    return 1;
  }
  door.Drain(seconds * 1000);
  bool still = door.Running() && ProcessTicks(door.Pid(), user1, sys1);
  door.Write("\x1b[20~");  // F9
  door.WaitExit(5000);
  if (!still) {
    std::fprintf(stderr, "the door ended during the measurement\n");
    return 1;
  }
  double msPerTick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
  std::printf("processor time of the door waiting at a key for %d s: %.0f ms (user %.0f ms, system %.0f ms)\n",
              seconds, double(user1 - user0 + sys1 - sys0) * msPerTick, double(user1 - user0) * msPerTick,
              double(sys1 - sys0) * msPerTick);
  return 0;
}
