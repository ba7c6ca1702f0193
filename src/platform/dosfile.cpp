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

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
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

bool TextReader::Open(const std::string& dosName) {
  Close();
  int err = kOk;
  std::string bytes;
  if (!ReadAll(dosName, bytes, &err)) {
    error_ = err;
    return false;
  }
  OpenBytes(std::move(bytes));
  return true;
}

void TextReader::OpenBytes(std::string bytes) {
  data_ = std::move(bytes);
  pos_ = 0;
  end_ = data_.find('\x1a');
  if (end_ == std::string::npos) end_ = data_.size();
  open_ = true;
  error_ = kOk;
  overflowed_ = false;
}

void TextReader::Close() {
  data_.clear();
  pos_ = end_ = 0;
  open_ = false;
}

bool TextReader::Eof() const { return pos_ >= end_; }

bool TextReader::ReadLine(std::string& line) { return ReadLineLong(line, kMaxLine); }

bool TextReader::ReadLineLong(std::string& line, size_t maxLen) {
  line.clear();
  if (Eof()) return false;
  // The first CR or LF: memchr finds each far faster than a byte loop, and
  // screens are read a line at a time.
  const char* from = data_.data() + pos_;
  const char* to = data_.data() + end_;
  const void* cr = std::memchr(from, '\r', size_t(to - from));
  const char* limit = cr != nullptr ? static_cast<const char*>(cr) : to;
  const void* lf = std::memchr(from, '\n', size_t(limit - from));
  const size_t stop = size_t((lf != nullptr ? static_cast<const char*>(lf) : limit) - data_.data());
  line.assign(data_, pos_, std::min(stop - pos_, maxLen));
  pos_ = stop;
  if (pos_ < end_ && data_[pos_] == '\r') {
    ++pos_;
    if (pos_ < end_ && data_[pos_] == '\n') ++pos_;
  } else if (pos_ < end_ && data_[pos_] == '\n') {
    ++pos_;
  }
  return true;
}

bool TextReader::ReadNumber(int32_t& value) {
  value = 0;
  overflowed_ = false;
  while (pos_ < end_ && IsBlankOrControl(data_[pos_])) ++pos_;
  if (Eof()) return true;
  size_t stop = pos_;
  while (stop < end_ && !IsBlankOrControl(data_[stop])) ++stop;
  std::string token = data_.substr(pos_, stop - pos_);
  pos_ = stop;
  SkipLine();

  size_t i = 0;
  bool negative = false;
  if (token[0] == '+' || token[0] == '-') {
    negative = token[0] == '-';
    i = 1;
  }
  if (i == token.size()) return false;
  uint32_t v = 0;
  uint64_t exact = 0;
  for (; i < token.size(); ++i) {
    char c = token[i];
    if (c < '0' || c > '9') return false;
    v = v * 10u + uint32_t(c - '0');
    if (exact <= uint64_t(INT32_MAX) + 1) exact = exact * 10 + uint64_t(c - '0');
  }
  if (exact > uint64_t(INT32_MAX) + (negative ? 1 : 0)) overflowed_ = true;
  if (negative) v = 0u - v;
  value = int32_t(v);
  return true;
}

void TextReader::SkipLine() {
  std::string ignored;
  while (pos_ < end_ && !IsLineEnd(data_[pos_])) ++pos_;
  ReadLineLong(ignored, 0);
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

bool Rewrite(const std::string& dosName, const std::string& bytes, int* error) {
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
  }

  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  static unsigned counter = 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The leaf is cut so that a long name still leaves room for the suffix.
    temp = Join(dir, "." + leaf.substr(0, 100) + "." + std::to_string(::getpid()) + "." +
                         std::to_string(++counter) + ".tmp");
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
  if (ok && !WriteAllFd(fd, bytes.data(), bytes.size())) {
    ok = false;
    failure = errno;
  }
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
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  SetError(error, kOk);
  return true;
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
