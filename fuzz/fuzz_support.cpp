// SPDX-License-Identifier: BSD-2-Clause
#include "doubles/fakes.h"
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "menu/state.h"
#include "platform/host.h"

namespace fuzz {

namespace {
host::FakeHost* g_host = nullptr;
std::filesystem::path g_scratch;

void RemoveScratch() {
  std::error_code ec;
  std::filesystem::remove_all(g_scratch, ec);
}
}

void Init() {
  if (g_host) return;
  g_host = new host::FakeHost();
  char tmpl[] = "/tmp/velmora-fuzz-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) std::abort();
  std::filesystem::current_path(dir);
  g_scratch = dir;
  std::atexit(RemoveScratch);
  std::filesystem::create_directories("node/nwork");
}

void Reset(bool remote) {
  door::ResetSession();
  menu::ResetState();
  door::Session().configFile = "Velmora.cfg";
  host::TheHost().screen = host::LocalScreen();
  g_host->line = host::FakeLine();
  if (remote) {
    g_host->AttachLine();
    door::Session().baudRate = 2400;
    door::Session().comPort = 1;
  } else {
    host::TheHost().line = nullptr;
  }
}

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void WriteFile(const std::string& name, const std::string& bytes) {
  WriteFile(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace fuzz
