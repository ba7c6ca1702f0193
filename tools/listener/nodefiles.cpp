// SPDX-License-Identifier: BSD-2-Clause
#include "listener/nodefiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "listener/fdio.h"

namespace listener {

std::string WithBbsType(const std::string& config, const std::string& keyword) {
  const size_t end = config.find_first_of("\r\n");
  if (end == std::string::npos) return keyword + "\r\n";
  return keyword + config.substr(end);
}

bool NodeDirectory(const std::string& config, std::string* relative) {
  size_t start = config.find_first_of("\r\n");
  if (start == std::string::npos) return false;
  // Past the first line end (CR LF, lone CR or lone LF).
  if (config[start] == '\r' && start + 1 < config.size() && config[start + 1] == '\n') ++start;
  ++start;
  const size_t end = config.find_first_of("\r\n\x1a", start);
  std::string line =
      config.substr(start, end == std::string::npos ? std::string::npos : end - start);
  for (char& c : line)
    if (c == '\\') c = '/';
  if (line.empty() || line[0] == '/' || (line.size() > 1 && line[1] == ':')) return false;
  size_t pos = 0;
  while (pos <= line.size()) {
    size_t slash = line.find('/', pos);
    if (slash == std::string::npos) slash = line.size();
    if (line.compare(pos, slash - pos, "..") == 0 && slash - pos == 2) return false;
    pos = slash + 1;
  }
  *relative = line;
  return true;
}

bool ReadConfigHead(const std::string& p, std::string* out) {
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  out->clear();
  std::string line;
  int lines = 0;
  bool afterCr = false, done = false;
  char buf[65536];
  while (!done) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !done; ++i) {
      const char c = buf[i];
      if (afterCr && c == '\n') {
        afterCr = false;
        continue;
      }
      afterCr = false;
      if (c == '\r' || c == '\n' || c == '\x1a') {
        *out += line + "\r\n";
        line.clear();
        afterCr = c == '\r';
        done = ++lines == 2 || c == '\x1a';
      } else if (line.size() < 255) {
        line += c;
      }
    }
  }
  if (!done) *out += line;
  close(fd);
  return true;
}

bool RewriteBbsType(const std::string& p, const std::string& keyword) {
  const int in = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  const std::string temp = p + ".new";
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = WriteAll(out, keyword);
  bool inFirstLine = true;
  char buf[65536];
  while (ok) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    size_t from = 0;
    if (inFirstLine) {
      while (from < size_t(n) && buf[from] != '\r' && buf[from] != '\n') ++from;
      if (from == size_t(n)) continue;
      inFirstLine = false;
    }
    ok = WriteAll(out, std::string(buf + from, size_t(n) - from));
  }
  // A configuration of one line without a line end gets one.
  if (ok && inFirstLine) ok = WriteAll(out, "\r\n");
  close(in);
  if (close(out) != 0) ok = false;
  if (ok) ok = rename(temp.c_str(), p.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool WriteFreshFile(const std::string& p, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return !out.fail();
}

}  // namespace listener
