// SPDX-License-Identifier: BSD-2-Clause
// Files rewritten whole or never: through a synced temporary renamed over
// the old file; appends and removals.
#include "platform/rewrite.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "platform/dosfile_detail.h"
#include "platform/textreader.h"

namespace dos {

using namespace detail;

namespace {

DirectorySyncs* g_directorySyncs = nullptr;
// Numbers the temporaries of this process's rewrites.
unsigned g_rewriteCounter = 0;

void SyncDirectoryNow(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// The common body of every rewrite: `fill` writes the new content into the
// temporary's descriptor and returns false with errno set on failure.
// `unchanged`, asked once the file has passed the checks of a rewrite,
// tells that its content already is the new one: the file is then left as
// it stands, and no temporary, sync or rename is paid for it.
template <typename Fill, typename Unchanged>
bool RewriteWith(const std::string& dosName, int* error, Fill fill, Unchanged unchanged,
                 bool sync = true) {
  int err = kOk;
  std::string path = Resolve(dosName, true, &err);
  if (err != kOk) {
    SetError(error, err);
    return false;
  }
  struct stat old;
  bool exists = ::lstat(path.c_str(), &old) == 0;
  if (exists && S_ISLNK(old.st_mode)) {
    // Replace what the link points at, not the link the sysop made.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real != nullptr) {
      path = real;
      std::free(real);
      exists = ::lstat(path.c_str(), &old) == 0;
    } else {
      exists = false;
    }
  }
  if (exists) {
    if (!S_ISREG(old.st_mode)) {
      SetError(error, kAccessDenied);
      return false;
    }
    // A read-only file stays unwritten, as DOS refuses to rewrite it.
    if (::access(path.c_str(), W_OK) != 0) {
      SetError(error, ErrnoToDos(errno, true));
      return false;
    }
    if (unchanged(path)) {
      SetError(error, kOk);
      return true;
    }
  }

  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The leaf is cut so that a long name still leaves room for the suffix.
    temp = Join(dir, "." + leaf.substr(0, 100) + "." + std::to_string(::getpid()) + "." +
                         std::to_string(++g_rewriteCounter) + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetError(error, ErrnoToDos(errno, true));
    return false;
  }
  bool ok = true;
  int failure = 0;
  if (exists) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      ok = false;
      failure = errno;
    }
    // Keeps the BBS user's ownership when the door runs as another user that
    // may change it; otherwise the new file is simply ours.
    if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
      (void)!::fchown(fd, old.st_uid, old.st_gid);
  }
  if (ok && !fill(fd, path)) {
    ok = false;
    failure = errno;
  }
  // The file's own sync comes before the rename: whatever the crash, the
  // name holds the old content or the whole new one.
  if (ok && sync && ::fsync(fd) != 0) {
    ok = false;
    failure = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    SetError(error, ErrnoToDos(failure, true));
    return false;
  }
  NoteEntry(path, true);
  if (sync) SyncDirectoryOf(dir);
  SetError(error, kOk);
  return true;
}

// NAME and PID of a rewrite's temporary ".NAME.PID.N.tmp"; false for any
// other name.
bool ParseTemporaryName(const std::string& entry, std::string* name, pid_t* pid) {
  constexpr const char* kEnd = ".tmp";
  if (entry.size() < 9 || entry[0] != '.' || entry.compare(entry.size() - 4, 4, kEnd) != 0)
    return false;
  const std::string body = entry.substr(1, entry.size() - 5);
  const size_t counterDot = body.rfind('.');
  if (counterDot == std::string::npos || counterDot == 0) return false;
  const size_t pidDot = body.rfind('.', counterDot - 1);
  if (pidDot == std::string::npos || pidDot == 0) return false;
  const std::string counter = body.substr(counterDot + 1);
  const std::string digits = body.substr(pidDot + 1, counterDot - pidDot - 1);
  const auto allDigits = [](const std::string& t) {
    return !t.empty() && t.size() <= 10 && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!allDigits(counter) || !allDigits(digits) || digits.size() > 9) return false;
  *pid = pid_t(std::strtol(digits.c_str(), nullptr, 10));
  *name = body.substr(0, pidDot);
  return *pid > 0;
}

}  // namespace

std::vector<std::string> RemoveDeadTemporaries(const std::string& dosDir,
                                               const std::function<bool(const std::string&)>& ours) {
  std::vector<std::string> removed;
  for (const std::string& entry : DirectoryEntries(dosDir)) {
    std::string name;
    pid_t pid = 0;
    if (!ParseTemporaryName(entry, &name, &pid) || !ours(name)) continue;
    // A live process (or one we may not ask about) may still rename it.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    int err = kOk;
    const std::string dosName = dosDir.empty() ? entry : dosDir + "\\" + entry;
    const std::string path = Resolve(dosName, false, &err);
    const std::string shown = HostSpelling(dosName);
    struct stat st;
    if (err == kOk && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::unlink(path.c_str()) == 0) {
      NoteEntry(path, false);
      removed.push_back(shown);
    }
  }
  return removed;
}

namespace {

// Copies bytes [from, to) of the open file `in` to `out` in windows; `to`
// past the end copies to the end.
bool CopyRange(int in, uint64_t from, uint64_t to, int out) {
  struct stat st;
  const uint64_t size = ::fstat(in, &st) == 0 ? uint64_t(st.st_size) : 0;
  const size_t capacity = size_t(std::min<uint64_t>(
      TextReader::kWindow, std::max<uint64_t>(std::min(to, size) - std::min(from, size), 4096)));
  std::unique_ptr<char[]> buf(new char[capacity]);
  bool ok = true;
  while (from < to) {
    const size_t want = size_t(std::min<uint64_t>(capacity, to - from));
    ssize_t r = ::pread(in, buf.get(), want, off_t(from));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    if (!WriteAllFd(out, buf.get(), size_t(r))) {
      ok = false;
      break;
    }
    from += uint64_t(r);
  }
  return ok;
}

bool NeverUnchanged(const std::string&) { return false; }

// True when the file `path` holds `bytes` at `offset`.
bool HoldsAt(const std::string& path, uint64_t offset, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  std::string found(bytes.size(), '\0');
  size_t got = 0;
  while (got < found.size()) {
    ssize_t r = ::pread(fd, found.data() + got, found.size() - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  return got == bytes.size() && found == bytes;
}

}  // namespace

bool Rewrite(const std::string& dosName, const std::string& bytes, int* error) {
  return RewriteWith(
      dosName, error,
      [&bytes](int fd, const std::string&) { return WriteAllFd(fd, bytes.data(), bytes.size()); },
      NeverUnchanged);
}

bool RewriteUnsynced(const std::string& dosName, const std::string& bytes, int* error) {
  return RewriteWith(
      dosName, error,
      [&bytes](int fd, const std::string&) { return WriteAllFd(fd, bytes.data(), bytes.size()); },
      NeverUnchanged, false);
}

bool RewriteStreamed(const std::string& dosName,
                     const std::function<bool(const RewriteSink&)>& produce, int* error) {
  return RewriteWith(dosName, error, [&produce](int fd, const std::string&) {
    errno = 0;
    const RewriteSink sink = [fd](std::string_view piece) {
      return WriteAllFd(fd, piece.data(), piece.size());
    };
    if (produce(sink)) return true;
    if (errno == 0) errno = EIO;
    return false;
  }, NeverUnchanged);
}

bool RewriteSpliced(const std::string& dosName, uint64_t start, uint64_t stop,
                    const std::string& replacement, int* error) {
  if (stop < start) stop = start;
  return RewriteWith(
      dosName, error,
      [&](int fd, const std::string& path) {
        // The old file opened once for both of its parts.
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (in < 0) return false;
        const bool ok = CopyRange(in, 0, start, fd) &&
                        WriteAllFd(fd, replacement.data(), replacement.size()) &&
                        CopyRange(in, stop, UINT64_MAX, fd);
        const int saved = errno;
        ::close(in);
        errno = saved;
        return ok;
      },
      // The same bytes where they go: a minutes line or a node word that
      // did not change is not written again.
      [&](const std::string& path) {
        return stop - start == replacement.size() && HoldsAt(path, start, replacement);
      });
}

DirectorySyncs::DirectorySyncs() : outermost_(g_directorySyncs == nullptr) {
  if (outermost_) g_directorySyncs = this;
}

DirectorySyncs::~DirectorySyncs() {
  if (!outermost_) return;
  Sync();
  g_directorySyncs = nullptr;
}

void DirectorySyncs::Sync() {
  // A nested one syncs what the outermost gathered: the operation may end
  // the program right after it.
  if (g_directorySyncs == nullptr) return;
  for (const std::string& dir : g_directorySyncs->dirs_) SyncDirectoryNow(dir);
  g_directorySyncs->dirs_.clear();
}

void SyncDirectoryOf(const std::string& dir) {
  if (g_directorySyncs == nullptr) {
    SyncDirectoryNow(dir);
    return;
  }
  // One directory may be named several ways ("." and "./"): the same one
  // is synced once.
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return;
  std::vector<std::string>& dirs = g_directorySyncs->dirs_;
  for (const std::string& d : dirs) {
    struct stat other;
    if (::stat(d.c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
      return;
  }
  dirs.push_back(dir);
}

bool Append(const std::string& dosName, const std::string& bytes, int* error) {
  bool opened = false;
  return Append(dosName, [&bytes] { return bytes; }, &opened, error);
}

bool Append(const std::string& dosName, const std::function<std::string()>& make, bool* opened,
            int* error) {
  int fd = OpenRegular(dosName, O_WRONLY | O_APPEND, error);
  *opened = fd >= 0;
  if (fd < 0) return false;
  std::string bytes;
  try {
    bytes = make();
  } catch (...) {
    ::close(fd);  // the program's end may come through here
    throw;
  }
  struct stat before;
  const bool sized = ::fstat(fd, &before) == 0;
  bool ok = WriteAllFd(fd, bytes.data(), bytes.size());
  int err = errno;
  // A write that stopped part-way (a full disk takes what fits) must not
  // leave a cut line at the end of the log.
  if (!ok && sized) (void)!::ftruncate(fd, before.st_size);
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    SetError(error, ErrnoToDos(err, true));
    return false;
  }
  SetError(error, kOk);
  return true;
}

bool Remove(const std::string& dosName, int* error) {
  int err = kOk;
  std::string path = Resolve(dosName, false, &err);
  if (err != kOk) {
    SetError(error, err);
    return false;
  }
  if (IsDirectory(path)) {
    SetError(error, kAccessDenied);
    return false;
  }
  if (::unlink(path.c_str()) != 0) {
    SetError(error, ErrnoToDos(errno, true));
    return false;
  }
  NoteEntry(path, false);
  SetError(error, kOk);
  return true;
}

}  // namespace dos
