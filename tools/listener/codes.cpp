// SPDX-License-Identifier: BSD-2-Clause
#include "listener/codes.h"

#include "listener/wordlines.h"

namespace listener {

namespace {

// Reads the list of door codes and looks codes up without ASCII case. ParseCodesText searches the
// entries read so far with FindCode before it adds another, so a list it accepts holds at most one
// match for a code.
bool Word(const std::string& text, size_t most) {
  if (text.empty() || text.size() > most) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

bool ParseCodesText(const std::string& text, std::vector<DoorCode>* codes, std::string* error) {
  codes->clear();
  for (const WordLine& l : WordLines(text)) {
    const int number = l.number;
    DoorCode c;
    c.code = l.words[0];
    if (l.words.size() > 1) c.menu = l.words[1];
    if (l.words.size() > 2) c.templateDir = l.words[2];
    const bool extra = l.words.size() > 3;
    const std::string where = "line " + std::to_string(number) + ": ";
    // The menu is required: when the line has no second word, c.menu is empty and Word refuses it.
    // Only the template may be left out.
    if (!Word(c.code, 32) || !Word(c.menu, 8) || extra) {
      *error = where + "want a code, a menu name of at most 8 letters, digits, _ or -, and an "
                       "optional template directory";
      return false;
    }
    // GAMES after games counts as given twice, because the lookup ignores case.
    if (FindCode(*codes, c.code) != nullptr) {
      *error = where + "the code " + c.code + " is given twice";
      return false;
    }
    codes->push_back(c);
  }
  return true;
}

// The result points into `codes`, so it is good only while that vector is unchanged.
const DoorCode* FindCode(const std::vector<DoorCode>& codes, const std::string& code) {
  for (const DoorCode& c : codes) {
    if (c.code.size() != code.size()) continue;
    bool same = true;
    for (size_t i = 0; i < code.size() && same; ++i) same = Lower(c.code[i]) == Lower(code[i]);
    if (same) return &c;
  }
  return nullptr;
}

}  // namespace listener
