// DOS names and files on a Linux host.
#include "platform/dosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace dos {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The entry of `dir` that `name` means: the exact name when it exists, else
// the first case-insensitive match in sorted order. Empty when none.
std::string MatchEntry(const std::string& dir, const std::string& name) {
  if (name == "." || name == "..") return name;
  if (PathExists(Join(dir, name))) return name;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::vector<std::string> matches;
  while (struct dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    if (SameIgnoringCase(entry, name)) matches.push_back(entry);
  }
  ::closedir(d);
  if (matches.empty()) return {};
  std::sort(matches.begin(), matches.end());
  return matches.front();
}

// DOS ignores trailing dots ("VeLang." is VELANG), so a name that has no
// match as written is tried once more without them.
std::string MatchDosEntry(const std::string& dir, const std::string& name) {
  std::string m = MatchEntry(dir, name);
  if (!m.empty()) return m;
  size_t end = name.find_last_not_of('.');
  if (end != std::string::npos && end + 1 < name.size())
    return MatchEntry(dir, name.substr(0, end + 1));
  return {};
}

int ErrnoToDos(int err, bool writing) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return kAccessDenied;
    default:
      return writing ? kWriteFault : kReadFault;
  }
}

void SetError(int* error, int value) {
  if (error != nullptr) *error = value;
}

// A file-size limit must fail the write (EFBIG, error 101) as a full disk
// does, not kill the program half-way through a rewrite. Set at every write,
// so that nothing that put the default back can make a write deadly.
void IgnoreFileSizeSignal() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(SIGXFSZ, &ign, nullptr);
}

bool WriteAllFd(int fd, const char* data, size_t n) {
  IgnoreFileSizeSignal();
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    data += w;
    n -= size_t(w);
  }
  return true;
}

// Opens an existing regular file. Devices and FIFOs are refused (a FIFO would
// block the door, a device is never a DOS data file here).
int OpenRegular(const std::string& dosName, int flags, int* error) {
  int err = kOk;
  std::string path = Resolve(dosName, false, &err);
  if (err != kOk) {
    SetError(error, err);
    return -1;
  }
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    SetError(error, ErrnoToDos(errno, (flags & O_ACCMODE) != O_RDONLY));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetError(error, kAccessDenied);
    return -1;
  }
  // Back to blocking: regular files never block, and the flag would only
  // confuse later writers.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool ReadFd(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return true;
    out.append(buf, size_t(r));
  }
}

// A failed read is a read fault whatever errno says.
bool IsOpenError(int dosError) {
  return dosError == kFileNotFound || dosError == kPathNotFound || dosError == kAccessDenied;
}
bool IsBlankOrControl(char c) { return uint8_t(c) <= 32; }

}  // namespace

std::string Resolve(const std::string& dosName, bool forCreate, int* error) {
  SetError(error, kOk);
  std::string name = dosName;
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string base;  // the directory the components are looked up in
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    char drive = name[0] >= 'a' ? char(name[0] - 'a' + 'A') : name[0];
    const char* root = std::getenv((std::string("VELMORA_DRIVE_") + drive).c_str());
    if (root == nullptr || *root == '\0') {
      SetError(error, kPathNotFound);
      return {};
    }
    base = root;
    name = name.substr(2);
  } else if (!name.empty() && name[0] == '/') {
    base = "/";
  }
  if (name.empty() && base.empty()) {
    SetError(error, kFileNotFound);
    return {};
  }

  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    if (slash > start) parts.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts.empty()) return base.empty() ? std::string(".") : base;

  std::string path = base;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string match = MatchDosEntry(path, parts[i]);
    if (!last) {
      if (match.empty() || !IsDirectory(Join(path, match))) {
        SetError(error, kPathNotFound);
        return {};
      }
      path = Join(path, match);
      continue;
    }
    if (match.empty()) {
      if (!forCreate) SetError(error, kFileNotFound);
      return Join(path, parts[i]);
    }
    return Join(path, match);
  }
  return path;
}

std::string HostSpelling(const std::string& dosName) {
  int err = kOk;
  std::string path = Resolve(dosName, true, &err);
  if (path.empty()) {
    path = dosName;
    std::replace(path.begin(), path.end(), '\\', '/');
    // A drive that no variable maps has no spelling on this machine.
    if (path.empty() || (path.size() >= 2 && path[1] == ':')) return path;
  }
  if (path[0] != '/') {
    std::string cwd = CurrentDirectory();
    if (!cwd.empty())
      path = path == "." ? cwd : Join(cwd, path.rfind("./", 0) == 0 ? path.substr(2) : path);
  }
  return path;
}

std::vector<std::string> DirectoryEntries(const std::string& dosDir) {
  std::vector<std::string> names;
  int err = kOk;
  const std::string dir = dosDir.empty() ? std::string(".") : Resolve(dosDir, false, &err);
  if (dir.empty() || err != kOk) return names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry != "." && entry != "..") names.push_back(entry);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& dosName) {
  int err = kOk;
  std::string path = Resolve(dosName, false, &err);
  struct stat st;
  return err == kOk && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CanOpenReadWrite(const std::string& dosName) {
  int fd = OpenRegular(dosName, O_RDWR, nullptr);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

bool CanOpenRead(const std::string& dosName) {
  int fd = OpenRegular(dosName, O_RDONLY, nullptr);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

// ---- TextReader ----

namespace {
constexpr size_t kUnknown = SIZE_MAX;
}  // namespace

TextReader::TextReader(size_t window) : window_(window < 1 ? 1 : window) {}

TextReader::~TextReader() { Close(); }

bool TextReader::Open(const std::string& dosName) {
  Close();
  int err = kOk;
  int fd = OpenRegular(dosName, O_RDONLY, &err);
  if (fd < 0) {
    error_ = err;
    return false;
  }
  fd_ = fd;
  struct stat st;
  sizeHint_ = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  open_ = true;
  error_ = kOk;
  return true;
}

void TextReader::OpenBytes(std::string bytes) {
  Close();
  bytes_ = std::move(bytes);
  sizeHint_ = bytes_.size();
  open_ = true;
  error_ = kOk;
}

void TextReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  bytes_.clear();
  bytesPos_ = 0;
  pos_ = len_ = nextCr_ = nextLf_ = 0;
  skipLf_ = atEnd_ = open_ = failed_ = overflowed_ = false;
  sizeHint_ = 0;
  capacity_ = 0;
  buf_.reset();
  scratch_.clear();
  // Only a long line that crossed windows grows this; keep no more than a line.
  if (scratch_.capacity() > 4 * kMaxLine) std::string().swap(scratch_);
}

bool TextReader::Fill() {
  pos_ = len_ = 0;
  if (atEnd_ || !open_) return false;
  if (capacity_ == 0) {
    // One byte more than the file holds, so its end is seen in one read; a
    // size the file system cannot tell still gets a page.
    capacity_ = size_t(std::min<uint64_t>(window_, std::max<uint64_t>(sizeHint_ + 1, 4096)));
    buf_.reset(new char[capacity_]);
  }
  size_t got = 0;
  if (fd_ >= 0) {
    for (;;) {
      ssize_t r = ::read(fd_, buf_.get(), capacity_);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        failed_ = true;
        error_ = ErrnoToDos(errno, false);
        if (error_ == kOk || IsOpenError(error_)) error_ = kReadFault;
      }
      got = r > 0 ? size_t(r) : 0;
      break;
    }
  } else {
    got = std::min(capacity_, bytes_.size() - bytesPos_);
    std::memcpy(buf_.get(), bytes_.data() + bytesPos_, got);
    bytesPos_ += got;
  }
  if (got == 0) {
    atEnd_ = true;
    return false;
  }
  // Ctrl-Z ends the text: nothing after it is ever read.
  if (const void* z = std::memchr(buf_.get(), '\x1a', got)) {
    got = size_t(static_cast<const char*>(z) - buf_.get());
    atEnd_ = true;
  }
  len_ = got;
  nextCr_ = nextLf_ = kUnknown;
  return len_ > 0;
}

bool TextReader::Ensure() {
  for (;;) {
    if (pos_ == len_ && !Fill()) {
      skipLf_ = false;
      return false;
    }
    if (!skipLf_) return true;
    skipLf_ = false;
    if (buf_[pos_] == '\n') ++pos_;
  }
}

bool TextReader::Eof() { return !Ensure(); }

bool TextReader::NextLine(size_t maxLen, std::string_view& line) {
  line = {};
  if (!Ensure()) return false;
  scratch_.clear();
  bool crossed = false;
  for (;;) {
    const char* base = buf_.get();
    if (nextCr_ == kUnknown || nextCr_ < pos_) {
      const void* cr = std::memchr(base + pos_, '\r', len_ - pos_);
      nextCr_ = cr != nullptr ? size_t(static_cast<const char*>(cr) - base) : len_;
    }
    if (nextLf_ == kUnknown || nextLf_ < pos_) {
      const void* lf = std::memchr(base + pos_, '\n', std::min(nextCr_, len_) - pos_);
      nextLf_ = lf != nullptr ? size_t(static_cast<const char*>(lf) - base) : len_;
      // No LF before the CR: the next search starts there, not at pos_.
      if (lf == nullptr && nextCr_ < len_) nextLf_ = nextCr_;
    }
    const size_t stop = std::min(nextCr_, nextLf_);
    const size_t kept = crossed ? scratch_.size() : 0;
    const size_t room = maxLen > kept ? maxLen - kept : 0;
    const size_t take = std::min(stop - pos_, room);
    if (stop < len_) {
      if (crossed) {
        scratch_.append(base + pos_, take);
        line = scratch_;
      } else {
        line = std::string_view(base + pos_, take);
      }
      pos_ = stop + 1;
      if (base[stop] == '\r') {
        if (pos_ < len_) {
          if (base[pos_] == '\n') ++pos_;
        } else {
          skipLf_ = true;  // decided when the next window comes in
        }
      }
      return true;
    }
    // No line end in this window: keep what the line may hold, read on.
    scratch_.append(base + pos_, take);
    crossed = true;
    pos_ = len_;
    if (!Fill()) {
      line = scratch_;
      return true;
    }
  }
}

bool TextReader::ReadLine(std::string& line) { return ReadLineLong(line, kMaxLine); }

bool TextReader::ReadLineView(std::string_view& line) { return NextLine(kMaxLine, line); }

bool TextReader::ReadLineLong(std::string& line, size_t maxLen) {
  std::string_view view;
  const bool got = NextLine(maxLen, view);
  line.assign(view.data(), view.size());
  return got;
}

bool TextReader::ReadNumber(int32_t& value) {
  value = 0;
  overflowed_ = false;
  while (Ensure() && IsBlankOrControl(buf_[pos_])) ++pos_;
  if (!Ensure()) return true;
  // The token is taken a character at a time, so one of any length costs
  // nothing to hold.
  bool negative = false, any = false, bad = false, first = true;
  uint32_t v = 0;
  uint64_t exact = 0;
  while (Ensure() && !IsBlankOrControl(buf_[pos_])) {
    const char c = buf_[pos_++];
    if (first && (c == '+' || c == '-')) {
      negative = c == '-';
    } else if (c < '0' || c > '9') {
      bad = true;
    } else {
      any = true;
      v = v * 10u + uint32_t(c - '0');
      if (exact <= uint64_t(INT32_MAX) + 1) exact = exact * 10 + uint64_t(c - '0');
    }
    first = false;
  }
  SkipLine();
  if (bad || !any) return false;
  if (exact > uint64_t(INT32_MAX) + (negative ? 1 : 0)) overflowed_ = true;
  if (negative) v = 0u - v;
  value = int32_t(v);
  return true;
}

void TextReader::SkipLine() {
  std::string_view ignored;
  NextLine(0, ignored);
}

// ---- whole files ----

bool ReadAll(const std::string& dosName, std::string& out, int* error) {
  out.clear();
  int fd = OpenRegular(dosName, O_RDONLY, error);
  if (fd < 0) return false;
  bool ok = ReadFd(fd, out);
  int err = errno;
  ::close(fd);
  if (!ok) {
    SetError(error, ErrnoToDos(err, false));
    out.clear();
    return false;
  }
  SetError(error, kOk);
  return true;
}

bool ReadRecord(const std::string& dosName, size_t size, size_t index, std::vector<uint8_t>& out,
                int* error) {
  out.clear();
  int fd = OpenRegular(dosName, O_RDONLY, error);
  if (fd < 0) return false;
  if (size != 0 && index > size_t(INT64_MAX) / size) {
    ::close(fd);
    SetError(error, kReadFault);
    return false;
  }
  out.resize(size);
  off_t at = off_t(index * size);
  size_t got = 0;
  while (got < size) {
    ssize_t r = ::pread(fd, out.data() + got, size - got, at + off_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  if (got < size) {
    out.clear();
    SetError(error, kReadFault);
    return false;
  }
  SetError(error, kOk);
  return true;
}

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
bool RewriteWith(const std::string& dosName, int* error, Fill fill, Unchanged unchanged) {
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
  if (ok && ::fsync(fd) != 0) {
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
  SyncDirectoryOf(dir);
  SetError(error, kOk);
  return true;
}

// Copies bytes [from, to) of the file `path` to `out` in windows; `to` past
// the end copies to the end.
bool CopyRange(const std::string& path, uint64_t from, uint64_t to, int out) {
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) return false;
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
  const int saved = errno;
  ::close(in);
  errno = saved;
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

bool SameFile(const std::string& dosNameA, const std::string& dosNameB) {
  int errA = kOk, errB = kOk;
  const std::string a = Resolve(dosNameA, false, &errA);
  const std::string b = Resolve(dosNameB, false, &errB);
  struct stat sa, sb;
  return errA == kOk && errB == kOk && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool RewriteSpliced(const std::string& dosName, uint64_t start, uint64_t stop,
                    const std::string& replacement, int* error) {
  if (stop < start) stop = start;
  return RewriteWith(
      dosName, error,
      [&](int fd, const std::string& path) {
        return CopyRange(path, 0, start, fd) &&
               WriteAllFd(fd, replacement.data(), replacement.size()) &&
               CopyRange(path, stop, UINT64_MAX, fd);
      },
      // The same bytes where they go: a minutes line or a node word that
      // did not change is not written again.
      [&](const std::string& path) {
        return stop - start == replacement.size() && HoldsAt(path, start, replacement);
      });
}

bool FindTextLine(const std::string& dosName, int lineNumber, uint64_t* start, uint64_t* stop,
                  int* error) {
  int fd = OpenRegular(dosName, O_RDONLY, error);
  if (fd < 0) return false;
  struct stat st;
  const uint64_t size = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  const size_t capacity =
      size_t(std::min<uint64_t>(TextReader::kWindow, std::max<uint64_t>(size + 1, 4096)));
  std::unique_ptr<char[]> buf(new char[capacity]);
  uint64_t at = 0;  // file offset of buf[0]
  uint64_t lineStart = 0;
  int line = 1;
  bool afterCr = false;  // the last byte was a CR: an LF now belongs to its line end
  bool found = false, failed = false;
  for (;;) {
    ssize_t r = ::read(fd, buf.get(), capacity);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      failed = true;
      break;
    }
    size_t n = size_t(r);
    bool last = n == 0;
    if (const void* z = std::memchr(buf.get(), '\x1a', n)) {
      n = size_t(static_cast<const char*>(z) - buf.get());
      last = true;
    }
    for (size_t i = 0; i < n && !found; ++i) {
      const char c = buf[i];
      if (afterCr) {
        afterCr = false;
        if (c == '\n') {
          lineStart = at + i + 1;
          continue;
        }
      }
      if (c != '\r' && c != '\n') continue;
      if (line == lineNumber) {
        *stop = at + i;
        found = true;
        break;
      }
      ++line;
      lineStart = at + i + 1;
      afterCr = c == '\r';
    }
    if (found) break;
    at += n;
    if (last) {
      // A last line without a line end ends at the end of the text.
      if (line == lineNumber && lineStart < at) {
        *stop = at;
        found = true;
      }
      break;
    }
  }
  const int saved = errno;
  ::close(fd);
  if (failed) {
    (void)saved;
    SetError(error, kReadFault);
    return false;
  }
  SetError(error, kOk);
  if (found) *start = lineStart;
  return found;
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
  int fd = OpenRegular(dosName, O_WRONLY | O_APPEND, error);
  if (fd < 0) return false;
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
  SetError(error, kOk);
  return true;
}

// ---- little-endian record fields ----
// Out-of-range offsets read 0 and write nothing: a short record never
// corrupts memory.

int16_t GetLe16(const std::vector<uint8_t>& rec, size_t offset) {
  if (offset > rec.size() || rec.size() - offset < 2) return 0;
  return int16_t(uint16_t(rec[offset] | (rec[offset + 1] << 8)));
}

void PutLe16(std::vector<uint8_t>& rec, size_t offset, int16_t value) {
  if (offset > rec.size() || rec.size() - offset < 2) return;
  rec[offset] = uint8_t(uint16_t(value) & 0xFF);
  rec[offset + 1] = uint8_t(uint16_t(value) >> 8);
}

int16_t GetLe16(const std::string& rec, size_t offset) {
  if (offset > rec.size() || rec.size() - offset < 2) return 0;
  return int16_t(uint16_t(uint8_t(rec[offset]) | (uint8_t(rec[offset + 1]) << 8)));
}

void PutLe16(std::string& rec, size_t offset, int16_t value) {
  if (offset > rec.size() || rec.size() - offset < 2) return;
  rec[offset] = char(uint16_t(value) & 0xFF);
  rec[offset + 1] = char(uint16_t(value) >> 8);
}

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return buf.data();
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

bool ChangeDirectory(const std::string& hostPath) { return ::chdir(hostPath.c_str()) == 0; }

}  // namespace dos
