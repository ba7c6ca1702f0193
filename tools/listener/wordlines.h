// SPDX-License-Identifier: BSD-2-Clause
// The sysop's small list files (allow, codes): blank-separated words a line,
// blank lines and lines starting with # skipped.
#pragma once

#include <string>
#include <vector>

namespace listener {

struct WordLine {
  int number = 0;  // from 1
  std::vector<std::string> words;
};

std::vector<WordLine> WordLines(const std::string& text);

}  // namespace listener
