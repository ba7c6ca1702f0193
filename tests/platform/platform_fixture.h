// SPDX-License-Identifier: BSD-2-Clause
// A scratch directory for file tests; removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platformtest {

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-platform-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    cwd = std::filesystem::current_path();
  }
  void TearDown() override {
    std::filesystem::current_path(cwd);
    std::error_code ec;
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root, ec);
  }
  std::string Path(const std::string& rel) const { return root + "/" + rel; }
  void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Path(rel)); }
  void MakeFile(const std::string& rel, const std::string& bytes) const {
    std::ofstream(Path(rel), std::ios::binary) << bytes;
  }
  std::string Contents(const std::string& rel) const {
    std::ifstream in(Path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root;
  std::filesystem::path cwd;
};

}  // namespace platformtest
