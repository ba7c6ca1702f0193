// SPDX-License-Identifier: BSD-2-Clause
#include "menu/state.h"

namespace menu {

namespace {
MenuState g_state;
// Handed out by reference when no command matches; it is cleared before each such return, so text
// a caller stored in it never reaches the next.
std::string g_noArgument;
}  // namespace

MenuState& State() { return g_state; }
void ResetState() { g_state = MenuState{}; }

std::string& MatchedArgument() {
  if (g_state.matchedCommand < 1 || g_state.matchedCommand > g_state.commandCount) {
    g_noArgument.clear();
    return g_noArgument;
  }
  return g_state.commands[size_t(g_state.matchedCommand)].commandArgument;
}

}  // namespace menu
