// SPDX-License-Identifier: BSD-2-Clause
// The fixture of the hand-off tests: the door fixture's fake host, a scratch
// working directory made current, a configuration whose node directory is
// "node" with its nwork folder, and a fresh menu state. Node records are
// built with every byte set to its offset, so that a moved byte shows.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "support/door_fixture.h"
#include "menu/state.h"
#include "support/scratch_dir.h"

namespace handoff_test {

inline std::string NodeRecord(std::initializer_list<std::pair<size_t, int16_t>> words = {}) {
  std::string r(256, '\0');
  for (size_t i = 0; i < r.size(); ++i) r[i] = char(i);
  for (auto [offset, value] : words) {
    r[offset] = char(uint16_t(value) & 0xFF);
    r[offset + 1] = char(uint16_t(value) >> 8);
  }
  return r;
}

inline int16_t WordAt(const std::string& bytes, size_t offset) {
  return int16_t(uint8_t(bytes[offset]) | (uint8_t(bytes[offset + 1]) << 8));
}

// Lines joined with CR LF after each.
inline std::string DosLines(std::initializer_list<std::string> lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// A file-size limit makes every write of more than a few bytes fail, as a
// full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, SIG_DFL);
  }

 private:
  rlimit saved_{};
};

class HandoffTest : public testsupport::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    dir_ = std::make_unique<testsupport::ScratchDir>();
    cwd_ = std::make_unique<testsupport::ScopedChdir>(dir_->Path());
    WriteConfig("node");
    dir_->Write("node/nwork/.keep", "");
    menu::ResetState();
    S().configFile = "Velmora.cfg";
    S().timeLimit = 30;
    const host::TimeOfDay now = Fake().clock.Now();
    S().sessionStartHour = uint16_t(now.hour);
    S().sessionStartMinute = uint16_t(now.minute);
    S().sessionStartSecond = uint16_t(now.second);
  }
  void TearDown() override {
    cwd_.reset();
    dir_.reset();
    menu::ResetState();
    DoorTest::TearDown();
  }

  void WriteConfig(const std::string& nodeDirectory, const std::string& ansi = "YES",
                   const std::string& rip = "NO") {
    Dir().Write("Velmora.cfg",
                DosLines({"TRIBBS", nodeDirectory, "Test BBS", "Test Sysop", "0", ansi, rip, "MAIN,Main"}));
  }

  // Makes `argument` the argument of the command the main loop matched.
  void MatchCommand(uint8_t type, const std::string& argument, const std::string& key = "G") {
    menu::MenuState& s = menu::State();
    s.commandCount = 1;
    s.commands[1].commandType = type;
    s.commands[1].commandKey = key;
    s.commands[1].commandArgument = argument;
    s.matchedCommand = 1;
  }

  // An existing, empty caller log, so that events are written.
  void CreateLog() { Dir().Write("node/nwork/callers.log", ""); }
  std::string Log() { return Dir().Read("node/nwork/callers.log"); }

  testsupport::ScratchDir& Dir() { return *dir_; }

 private:
  std::unique_ptr<testsupport::ScratchDir> dir_;
  std::unique_ptr<testsupport::ScopedChdir> cwd_;
};

}  // namespace handoff_test
