// SPDX-License-Identifier: BSD-2-Clause
// Vetemp.tmp and the node records: the resume step and the node readers
// over damaged files.
#include <string>

#include "fuzz/fuzz_support.h"
#include "handoff/records/records.h"
#include "handoff/resume.h"
#include "runtime/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::Init();
  fuzz::Reset(false);
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto r = records::DecodeResume(body)) {
    if (records::EncodeResume(*r).size() != records::kResumeRecordSize) __builtin_trap();
  }
  fuzz::WriteFile("Velmora.cfg", "TRIBBS\r\nnode\r\nBBS\r\nSysop\r\n0\r\n");
  switch (data[0] % 4) {
    case 0:
      fuzz::WriteFile("Vetemp.tmp", body);
      fuzz::WriteFile("Vetemp.bat", "@ECHO OFF\r\n");
      fuzz::WriteFile("node/nwork/doors.tmp", std::string(256, '\0'));
      fuzz::Guarded([] { handoff::ResumeFromHandOff(); });
      break;
    case 1:
      fuzz::WriteFile("node/nwork/doors.tmp", body);
      fuzz::Guarded([] { (void)handoff::ReadMinutesOn(); });
      fuzz::Guarded([] { (void)handoff::ReadLanguageCode(); });
      break;
    case 2:
      fuzz::WriteFile("node/NODE.DAT", body);
      fuzz::Guarded([] { (void)handoff::ReadSysopAvailable(); });
      break;
    default: {
      fuzz::WriteFile("node/nwork/doors.tmp", body);
      int err = 0;
      records::RewriteNodeWord("node\\nwork\\doors.tmp", 28, 5, &err);
      break;
    }
  }
  std::remove("Vetemp.tmp");
  std::remove("Vetemp.bat");
  return 0;
}
