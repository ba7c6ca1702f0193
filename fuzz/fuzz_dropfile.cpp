// SPDX-License-Identifier: BSD-2-Clause
// The eight drop-file readers: the first byte picks the reader, the rest is
// the file (for PCBOARD.SYS, split between PCBOARD.SYS and USERS).
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/dropfiles.h"
#include "runtime/session.h"

namespace {
struct Reader { const char* keyword; const char* file; };
constexpr Reader kReaders[] = {
    {"GAP", "DOOR.SYS"},         {"RBBS", "DORINFO1.DEF"}, {"WC", "CALLINFO.BBS"},
    {"SF", "SFDOORS.DAT"},       {"PCB", "PCBOARD.SYS"},   {"WWIV", "CHAIN.TXT"},
    {"TRIBBS", "TRIBBS.SYS"},    {"DOOR32", "DOOR32.SYS"},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::Init();
  fuzz::Reset(false);
  const Reader& r = kReaders[data[0] % 8];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (std::string(r.keyword) == "PCB") {
    size_t cut = body.size() < 128 ? body.size() : 128;
    fuzz::WriteFile(std::string("node/") + r.file, body.substr(0, cut));
    fuzz::WriteFile("node/USERS", body.substr(cut));
  } else {
    fuzz::WriteFile(std::string("node/") + r.file, body);
  }
  door::Session().dropFilePath = "node\\";
  fuzz::Guarded([&] { door::RunDropFileReader(r.keyword); });
  std::remove((std::string("node/") + r.file).c_str());
  std::remove("node/USERS");
  return 0;
}
