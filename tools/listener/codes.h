// SPDX-License-Identifier: BSD-2-Clause
// Door codes: the code a gate sends (xtrn=CODE) names the menu the caller
// starts in and, optionally, a node template of its own.
//
//   # code   start menu   template (optional)
//   VELMORA  Main
//   GAMES    Games        /srv/velmora/games-node
#pragma once

#include <string>
#include <vector>

namespace listener {

struct DoorCode {
  std::string code;  // compared without case
  std::string menu;  // a menu file's base name: letters, digits, _ and -, at most 8
  std::string templateDir;  // empty: the server's template
  std::string dropDir;      // the template's drop directory, filled in at start-up
};

// The codes of the file's text; false with *error naming the first bad line.
bool ParseCodesText(const std::string& text, std::vector<DoorCode>* codes, std::string* error);
// The entry of `code`; null when it is not in the list.
const DoorCode* FindCode(const std::vector<DoorCode>& codes, const std::string& code);

}  // namespace listener
