// SPDX-License-Identifier: BSD-2-Clause
// A fixture for the menu engine: the door fixture's fake host and session,
// a scratch working directory holding the sysop's files, and fresh menu
// state, language texts and title table for every test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "support/scratch_dir.h"

namespace menutest {

// Lines joined as a DOS text file: CR LF after every line.
std::string DosText(const std::vector<std::string>& lines);
// The texts between "<" and ">" in `bytes`, in order: screens and language
// texts of the tests carry such markers, so their sequence shows what was shown.
std::vector<std::string> MarkersIn(const std::string& bytes);

class MenuTest : public testsupport::DoorTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A file in the working directory, written byte for byte.
  void WriteFile(const std::string& name, const std::string& bytes) { dir_.Write(name, bytes); }
  void WriteLines(const std::string& name, const std::vector<std::string>& lines) {
    dir_.Write(name, DosText(lines));
  }
  // Velmora.cfg with node directory "." and the given title lines from line 8 on;
  // loads the title table from it.
  void UseTitles(const std::vector<std::string>& titleLines);
  // A remote caller on the fake line, with or without ANSI.
  void RemoteCaller(bool ansi);

  // The markers in the bytes sent to the caller since the last call.
  std::vector<std::string> Markers() { return MarkersIn(SentRaw()); }

  testsupport::ScratchDir dir_;

 private:
  std::unique_ptr<testsupport::ScopedChdir> cwd_;
};

}  // namespace menutest
