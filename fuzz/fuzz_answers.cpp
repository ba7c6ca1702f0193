// SPDX-License-Identifier: BSD-2-Clause
// Vetemp.trm, the terminal answers kept for a door's return: the reader over
// a file the door wrote itself and then damaged anywhere, or over any bytes.
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/dosfile.h"
#include "runtime/detect.h"
#include "runtime/session.h"

namespace {

std::string ReadBack(const char* name) {
  std::string bytes;
  std::FILE* f = std::fopen(dos::Resolve(name, false, nullptr).c_str(), "rb");
  if (f == nullptr) return bytes;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::Init();
  fuzz::Reset(true);
  door::Session().callerName = "Ann Lee";
  const door::TerminalAnswers saved{(data[0] & 1) != 0, (data[0] & 2) != 0};
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string file;
  bool untouched = false;
  if ((data[0] & 4) != 0) {
    file = rest;  // bytes of any kind
  } else {
    // The door's own file, cut at a point and the input spliced in there.
    door::DoorSaveTerminalAnswers(saved);
    const std::string whole = ReadBack(door::kTerminalAnswersFile);
    if (whole.empty()) __builtin_trap();
    const size_t cut = data[1] % (whole.size() + 1);
    file = whole.substr(0, cut) + rest;
    untouched = file == whole;
  }
  fuzz::WriteFile(door::kTerminalAnswersFile, file);
  door::TerminalAnswers got;
  bool loaded = false;
  fuzz::Guarded([&] { loaded = door::DoorLoadTerminalAnswers(got); });
  // The door's file as it wrote it gives back what it kept.
  if (untouched && (!loaded || got.rip != saved.rip || got.ansi != saved.ansi)) __builtin_trap();
  if (loaded) {
    // Whatever it took from the file, writing it back and reading that gives the same.
    door::DoorSaveTerminalAnswers(got);
    door::TerminalAnswers again;
    if (!door::DoorLoadTerminalAnswers(again) || again.rip != got.rip || again.ansi != got.ansi)
      __builtin_trap();
  }
  door::DoorRemoveTerminalAnswers();
  return 0;
}
