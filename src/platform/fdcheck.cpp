#include "platform/fdcheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace host {

bool DescriptorIsOpen(int fd) {
  if (fd < 0) return false;
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

bool DescriptorIsRegularFile(int fd) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace host
