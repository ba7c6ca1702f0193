// The sysop's log.
#include "platform/sysoplog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/fdcheck.h"
#include "platform/host.h"
#include "platform/visible.h"

namespace host {
namespace {

bool g_stderrIsCallers = false;
int g_consoleFd = -1;

// A network socket on standard error can only be a caller's connection (a
// BBS that hands the socket over as descriptors 0 to 2), even before the
// drop file has named it; a journal's socket is a local one.
bool StderrIsNetworkSocket() {
  struct sockaddr_storage addr {};
  socklen_t len = sizeof addr;
  if (::getsockname(2, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) return false;
  return addr.ss_family == AF_INET || addr.ss_family == AF_INET6;
}

bool StderrUsable() {
  if (g_stderrIsCallers || ::fcntl(2, F_GETFL) < 0 || StderrIsNetworkSocket()) return false;
  if (!::isatty(2)) return true;
  return g_consoleFd < 0 || !SameFile(2, g_consoleFd);
}

std::string Now() {
  const std::time_t t = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

}  // namespace

std::string SysopLogLine(const std::string& when, const std::string& program,
                         const std::string& node, const std::string& bbsType,
                         const std::string& reason) {
  return when + " " + VisibleText(program) + " node " + (node.empty() ? "-" : VisibleText(node)) +
         " " + (bbsType.empty() ? "-" : VisibleText(bbsType)) + ": " + VisibleText(reason) + "\n";
}

bool SysopLog(const std::string& program, const std::string& node, const std::string& bbsType,
              const std::string& reason) {
  const std::string line = SysopLogLine(Now(), program, node, bbsType, reason);
  const std::string path = GetEnv("VELMORA_LOG");
  if (!path.empty()) {
    // One write with O_APPEND: the lines of several nodes sharing the file
    // never cut into each other.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) {
      const bool written = WriteAll(fd, line);
      ::close(fd);
      if (written) return false;
    }
  }
  return StderrUsable() && WriteAll(2, line);
}

void NoteCallerDescriptor(int fd) {
  if (fd >= 0 && SameFile(2, fd)) g_stderrIsCallers = true;
}

void NoteConsoleDescriptor(int fd) { g_consoleFd = fd; }

}  // namespace host
