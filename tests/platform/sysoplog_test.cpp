#include "platform/sysoplog.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace {

TEST(SysopLog, ControlBytesShowAsText) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"menu \x1b]0;owned\x07", "menu ^[]0;owned^G"},
      {"two\r\nlines", "two^M^Jlines"},
      {std::string("nul\0here", 8), "nul^@here"},
      {"del\x7f", "del^?"},
      {"/home/j\xc3\xb3zef/node", "/home/j\xc3\xb3zef/node"},  // the path as spelt
  };
  // The log line stays one line and cannot drive the terminal it is read on.
  for (const auto& [in, out] : cases)
    EXPECT_EQ(host::SysopLogLine("2026-01-02 03:04:05", "velmora", "2", "DOOR32", in),
              "2026-01-02 03:04:05 velmora node 2 DOOR32: " + out + "\n");
}

TEST(SysopLog, OneLineWithTimeNodeTypeAndReason) {
  EXPECT_EQ(host::SysopLogLine("2026-01-02 03:04:05", "velmora", "2", "DOOR32", "start-up error: x"),
            "2026-01-02 03:04:05 velmora node 2 DOOR32: start-up error: x\n");
  EXPECT_EQ(host::SysopLogLine("2026-01-02 03:04:05", "velnode", "", "", "bad\nline"),
            "2026-01-02 03:04:05 velnode node - -: bad^Jline\n");
}

TEST(SysopLog, AppendsToTheNamedFile) {
  testsupport::ScratchDir dir;
  dir.Write("sysop.log", "older line\n");
  testsupport::ScopedEnv log("VELMORA_LOG", dir / "sysop.log");
  host::SysopLog("velmora", "3", "GAP", "first");
  host::SysopLog("velmora", "3", "GAP", "second");
  const std::string text = dir.Read("sysop.log");
  EXPECT_EQ(text.rfind("older line\n", 0), 0u) << text;
  EXPECT_NE(text.find(" velmora node 3 GAP: first\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" velmora node 3 GAP: second\n"), std::string::npos) << text;
  // A file that does not exist yet is created.
  testsupport::ScopedEnv fresh("VELMORA_LOG", dir / "new.log");
  host::SysopLog("velnode", "", "", "made");
  EXPECT_NE(dir.Read("new.log").find("velnode node - -: made\n"), std::string::npos);
}

}  // namespace
