// SPDX-License-Identifier: BSD-2-Clause
// A temporary directory for tests that touch files, removed with everything
// in it when the object goes away; optionally a copy of a tree such as the
// demo node. Also small scoped guards for the working directory and the
// environment.
#pragma once

#include <string>

namespace testsupport {

class ScratchDir {
 public:
  ScratchDir();
  // A scratch copy of the tree at `source` (e.g. SourcePath("demo")).
  explicit ScratchDir(const std::string& source);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  // Host path of `relative` inside the directory.
  std::string operator/(const std::string& relative) const;

  void CopyTree(const std::string& source);
  // Writes the bytes exactly (no line-end translation), creating folders.
  void Write(const std::string& relative, const std::string& bytes) const;
  // The file's bytes; empty when it cannot be read.
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  std::string path_;
};

// Path of a file or folder in the source tree (VELMORA_SOURCE_DIR).
std::string SourcePath(const std::string& relative);

// Makes `path` the working directory until the guard goes away.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& path);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string old_;
};

// Sets (or, with `unset`, removes) an environment variable until the guard
// goes away.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value, bool unset = false);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace testsupport
