// SPDX-License-Identifier: BSD-2-Clause
#include "platform/sysoplog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
      {"GAMES\xe2\x80\xae.BAT", "GAMES<E2><80><AE>.BAT"},      // would turn the line round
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

// A log file that ends in a cut line (a process stopped by a full disk in
// the middle of one) gets the next line on a line of its own.
TEST(SysopLog, TheNextLineStartsOnAFreshLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"whole line\n", "whole line\n"},
      {"2026-01-02 03:04:05 velmora node 1 GAP: cut sho", "2026-01-02 03:04:05 velmora node 1 GAP: cut sho\n"},
  };
  for (const auto& [before, kept] : cases) {
    testsupport::ScratchDir dir;
    dir.Write("sysop.log", before);
    testsupport::ScopedEnv log("VELMORA_LOG", dir / "sysop.log");
    host::SysopLog("velmora", "3", "GAP", "next");
    const std::string text = dir.Read("sysop.log");
    EXPECT_EQ(text.substr(0, kept.size()), kept) << text;
    EXPECT_EQ(text.find(" velmora node 3 GAP: next\n"), kept.size() + 19) << text;
  }
}

// A FIFO whose reader has stopped reading: the line is dropped at once, and
// the next line that gets through says how many were lost.
TEST(SysopLog, AFullFifoDropsTheLineAndTheNextCountsIt) {
  testsupport::ScratchDir dir;
  const std::string fifo = dir / "log.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'f');
  for (int i = 0; i < 1024 && write(filler, block.data(), block.size()) > 0; ++i) {
  }
  testsupport::ScopedEnv log("VELMORA_LOG", fifo);
  host::SysopLog("velnode", "4", "GAP", "lost");
  host::SysopLog("velnode", "4", "GAP", "lost too");
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  EXPECT_EQ(got.find("lost"), std::string::npos);
  host::SysopLog("velnode", "4", "GAP", "through");
  got.clear();
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(filler);
  close(reader);
  const size_t counted = got.find(" velnode node 4 GAP: 2 earlier line(s) of this log dropped");
  EXPECT_EQ(counted, 19u) << got;
  EXPECT_NE(got.find("\n2026"), std::string::npos) << got;
  EXPECT_EQ(got.find(" velnode node 4 GAP: through\n"), got.size() - 29) << got;
}

}  // namespace
