// SPDX-License-Identifier: BSD-2-Clause
// The sysop's log.
#include "platform/sysoplog.h"

#include <fcntl.h>
#include <poll.h>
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

// Lines this process could not hand to the log since the last one it did;
// the next line written says how many.
int g_dropped = 0;
// A line of ours that the log took only part of stays cut there: the next
// starts on a fresh line.
bool g_cut = false;

// Waits for nothing: a descriptor that would block (a pipe nobody reads, a
// terminal held by XOFF) is not written.
bool WritableNow(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return true;
  struct pollfd p {
    fd, POLLOUT, 0
  };
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

// A regular file whose last byte is no line end ends in a cut line (of a
// process that could not finish it, ours or another node's).
// The log is opened for writing only (a FIFO opened for reading too would
// never lack a reader), so its last byte is read through a second open.
bool EndsMidLine(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return g_cut;
  if (st.st_size == 0) return false;
  const int rd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (rd < 0) return g_cut;
  struct stat again {};
  char last = '\n';
  const bool cut = ::fstat(rd, &again) == 0 && again.st_ino == st.st_ino &&
                   again.st_dev == st.st_dev && ::pread(rd, &last, 1, st.st_size - 1) == 1 &&
                   last != '\n';
  ::close(rd);
  return cut;
}

enum class Written { kWhole, kWouldBlock, kFailed };

// One write of `bytes`, never waiting. What a file took only part of (a
// full disk) is cut off again when nothing has been appended after it.
Written WriteOnce(int fd, const std::string& bytes) {
  ssize_t n;
  while ((n = ::write(fd, bytes.data(), bytes.size())) < 0 && errno == EINTR) {
  }
  if (n == ssize_t(bytes.size())) return Written::kWhole;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Written::kWouldBlock : Written::kFailed;
  g_cut = true;
  struct stat st {};
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end >= n && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == end &&
      ::ftruncate(fd, end - n) == 0)
    g_cut = false;
  return Written::kFailed;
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
  const std::string when = Now();
  std::string line = SysopLogLine(when, program, node, bbsType, reason);
  if (g_dropped > 0)
    line = SysopLogLine(when, program, node, bbsType,
                        std::to_string(g_dropped) + " earlier line(s) of this log dropped: the log "
                                                    "could not take them at once") +
           line;
  const std::string path = GetEnv("VELMORA_LOG");
  if (!path.empty()) {
    // One write with O_APPEND: the lines of several nodes sharing the file
    // never cut into each other. Non-blocking, so that a FIFO with no
    // reader, or one that has stopped reading, never holds the node.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd >= 0) {
      const Written w = WriteOnce(fd, EndsMidLine(fd, path) ? "\n" + line : line);
      ::close(fd);
      if (w == Written::kWhole) {
        g_dropped = 0;
        g_cut = false;
        return false;
      }
      if (w == Written::kWouldBlock) {
        ++g_dropped;
        return false;
      }
    }
  }
  if (StderrUsable() && WritableNow(2) && WriteAll(2, line)) {
    g_dropped = 0;
    return true;
  }
  ++g_dropped;
  return false;
}

void NoteCallerDescriptor(int fd) {
  if (fd >= 0 && SameFile(2, fd)) g_stderrIsCallers = true;
}

void NoteConsoleDescriptor(int fd) { g_consoleFd = fd; }

}  // namespace host
