// SPDX-License-Identifier: BSD-2-Clause
// The menu title table, from configuration lines 8 on.
#pragma once

#include <string>

namespace menu {

struct MenuTitleEntry {
  std::string name;   // at most 8, upper-cased
  std::string title;  // at most 10
};

constexpr int kMaxMenuTitles = 400;

void LoadMenuTitles();
// Number of the last entry whose name is the upper-cased menu name; 0 when none.
int FindMenuTitle(const std::string& menuName);
// The title for a menu: its entry's title, or the menu's own name when it has none.
std::string MenuTitleFor(const std::string& menuName);
int MenuTitleCount();
const MenuTitleEntry& MenuTitle(int number);  // from 1

}  // namespace menu
