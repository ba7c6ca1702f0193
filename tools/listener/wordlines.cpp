// SPDX-License-Identifier: BSD-2-Clause
#include "listener/wordlines.h"

#include <sstream>

namespace listener {

std::vector<WordLine> WordLines(const std::string& text) {
  std::vector<WordLine> lines;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    std::istringstream words(raw);
    WordLine line{number, {}};
    for (std::string word; words >> word;) line.words.push_back(word);
    // The empty test must come first, since words[0] needs a word; an indented # is skipped too.
    if (line.words.empty() || line.words[0][0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace listener
