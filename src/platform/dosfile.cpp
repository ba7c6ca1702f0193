// SPDX-License-Identifier: BSD-2-Clause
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
#include <map>

#include "platform/dosfile_detail.h"

namespace dos {

using namespace detail;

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

// The listings a ListingScope keeps: directory -> its entries, sorted.
struct Listing {
  bool read = false;  // a directory that can be searched but not read has none
  dev_t device = 0;   // which directory it is, whatever the spelling of its name
  ino_t inode = 0;
  std::vector<std::string> entries;
};
int g_listingScopes = 0;
std::map<std::string, Listing> g_listings;

// The sorted entries of `dir` under a ListingScope (listed at the first
// lookup in it); null without one, or where `dir` cannot be listed (an
// ancestor at mode 0711): its names are then looked up one by one.
const std::vector<std::string>* KeptListing(const std::string& dir) {
  if (g_listingScopes == 0) return nullptr;
  auto [it, fresh] = g_listings.try_emplace(dir.empty() ? "." : dir);
  Listing& l = it->second;
  if (fresh) {
    if (DIR* d = ::opendir(it->first.c_str())) {
      struct stat st;
      if (::fstat(::dirfd(d), &st) == 0) {
        l.read = true;
        l.device = st.st_dev;
        l.inode = st.st_ino;
        while (struct dirent* e = ::readdir(d)) l.entries.push_back(e->d_name);
      }
      ::closedir(d);
    }
    std::sort(l.entries.begin(), l.entries.end());
  }
  return l.read ? &l.entries : nullptr;
}

// The entry of `dir` that `name` means: the exact name when it exists, else
// the first case-insensitive match in sorted order. Empty when none.
std::string MatchEntry(const std::string& dir, const std::string& name) {
  if (name == "." || name == "..") return name;
  if (const std::vector<std::string>* entries = KeptListing(dir)) {
    if (std::binary_search(entries->begin(), entries->end(), name)) return name;
    for (const std::string& entry : *entries)
      if (SameIgnoringCase(entry, name)) return entry;
    return {};
  }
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

// A file-size limit must fail the write (EFBIG, error 101) as a full disk
// does, not kill the program half-way through a rewrite. Set at every write,
// so that nothing that put the default back can make a write deadly.
void IgnoreFileSizeSignal() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ::sigaction(SIGXFSZ, &ign, nullptr);
}

}  // namespace

namespace detail {

void NoteEntry(const std::string& path, bool present) {
  if (g_listings.empty()) return;
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    // Which listing it was cannot be told: none is trusted any longer.
    g_listings.clear();
    return;
  }
  for (auto& [name, l] : g_listings) {
    if (!l.read || l.device != st.st_dev || l.inode != st.st_ino) continue;
    const auto at = std::lower_bound(l.entries.begin(), l.entries.end(), leaf);
    const bool listed = at != l.entries.end() && *at == leaf;
    if (present && !listed) l.entries.insert(at, leaf);
    if (!present && listed) l.entries.erase(at);
  }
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
  // confuse later writers. Of the flags given only O_APPEND is one that
  // F_SETFL keeps, so they need not be asked for first.
  ::fcntl(fd, F_SETFL, flags & O_APPEND);
  return fd;
}

// A failed read is a read fault whatever errno says.
bool IsOpenError(int dosError) {
  return dosError == kFileNotFound || dosError == kPathNotFound || dosError == kAccessDenied;
}

}  // namespace detail

ListingScope::ListingScope() { ++g_listingScopes; }

ListingScope::~ListingScope() {
  if (--g_listingScopes == 0) g_listings.clear();
}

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
  if (const std::vector<std::string>* kept = KeptListing(dir)) {
    for (const std::string& entry : *kept)
      if (entry != "." && entry != "..") names.push_back(entry);
    return names;
  }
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

// ---- records ----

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

bool SameFile(const std::string& dosNameA, const std::string& dosNameB) {
  int errA = kOk, errB = kOk;
  const std::string a = Resolve(dosNameA, false, &errA);
  const std::string b = Resolve(dosNameB, false, &errB);
  struct stat sa, sb;
  return errA == kOk && errB == kOk && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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
