// A scratch working directory for one test: created empty, made current,
// removed afterwards. Files are written and read back as raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace handoff_test {

class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("velmora-") + (info ? info->test_suite_name() : "t") + "-" +
                       (info ? info->name() : "x");
    for (char& c : name)
      if (c == '/') c = '_';
    root_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
    std::filesystem::remove_all(root_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::string Path(const std::string& rel) const { return (root_ / rel).string(); }

  void Write(const std::string& rel, const std::string& bytes) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Has(const std::string& rel) const { return std::filesystem::exists(root_ / rel); }

 private:
  std::filesystem::path root_;
  std::filesystem::path saved_;
};

// A 256-byte node record (doors.tmp, NODE.DAT) with each byte set to its
// offset, so that a test sees any byte that moved; words poked in.
inline std::string NodeRecord(std::initializer_list<std::pair<size_t, int16_t>> words = {}) {
  std::string r(256, '\0');
  for (size_t i = 0; i < r.size(); ++i) r[i] = char(i);
  for (auto [off, v] : words) {
    r[off] = char(uint16_t(v) & 0xFF);
    r[off + 1] = char(uint16_t(v) >> 8);
  }
  return r;
}

inline int16_t WordAt(const std::string& bytes, size_t off) {
  return int16_t(uint8_t(bytes[off]) | (uint8_t(bytes[off + 1]) << 8));
}

}  // namespace handoff_test
