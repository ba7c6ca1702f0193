// SPDX-License-Identifier: BSD-2-Clause
#include "platform/fdcheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace host {

bool DescriptorIsOpen(int fd) {
  if (fd < 0) return false;
  // Only EBADF counts as closed; any other fcntl failure still means open.
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

bool DescriptorIsRegularFile(int fd) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(int a, int b) {
  struct stat x {}, y {};
  // Inode numbers repeat across devices, so both must match; a failed fstat gives false.
  return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written counts as failure, or the loop might never end.
    if (n <= 0) return false;
    // After 3 of 10 bytes, the next write offers the remaining 7.
    done += size_t(n);
  }
  return true;
}

}  // namespace host
