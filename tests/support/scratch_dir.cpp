// SPDX-License-Identifier: BSD-2-Clause
#include "scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

// mkdtemp creates a uniquely named directory and writes that name over the X's in place, so
// `pattern` holds the real path afterwards.
ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "velmora-test.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

// The delegated constructor has finished before the copy starts, so if CopyTree throws, the
// destructor still runs and removes the directory.
ScratchDir::ScratchDir(const std::string& source) : ScratchDir() { CopyTree(source); }

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so the
  // removal cannot fail half-way.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Done before the iterator moves on, because that step is what opens the folder and needs the
    // permission.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The iterator doesn't yield the top directory itself. Errors go to `ec` throughout, as a
  // destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// `relative` must not start with a slash: joining an absolute path would drop the scratch
// directory.
std::string ScratchDir::operator/(const std::string& relative) const { return (fs::path(path_) / relative).string(); }

void ScratchDir::CopyTree(const std::string& source) {
  // Merges the contents of `source` into the directory: same-named files are replaced, others
  // stay. Throws on failure.
  fs::copy(source, path_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void ScratchDir::Write(const std::string& relative, const std::string& bytes) const {
  fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one test covers it.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string ScratchDir::Read(const std::string& relative) const {
  std::ifstream in(fs::path(path_) / relative, std::ios::binary);
  // A missing file and an empty one look the same here; Exists tells them apart.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ScratchDir::Exists(const std::string& relative) const {
  std::error_code ec;
  return fs::exists(fs::path(path_) / relative, ec);
}

std::string SourcePath(const std::string& relative) {
#ifdef VELMORA_SOURCE_DIR
  return (fs::path(VELMORA_SOURCE_DIR) / relative).string();
#else
  return relative;
#endif
}

// The old directory is saved before the change. It belongs to the whole process, so nested guards
// must end in reverse order.
ScopedChdir::ScopedChdir(const std::string& path) : old_(fs::current_path().string()) { fs::current_path(path); }

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

// hadOld_ tells a variable that was set but empty from one that was absent, so the destructor can
// restore either. The value is copied before setenv can invalidate the pointer.
ScopedEnv::ScopedEnv(const std::string& name, const std::string& value, bool unset) : name_(name) {
  if (const char* old = std::getenv(name.c_str())) {
    hadOld_ = true;
    old_ = old;
  }
  if (unset) ::unsetenv(name.c_str());
  else ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (hadOld_) ::setenv(name_.c_str(), old_.c_str(), 1);
  else ::unsetenv(name_.c_str());
}

}  // namespace testsupport
