// SPDX-License-Identifier: BSD-2-Clause
// Screens and macro substitution.
#pragma once

#include <string>

namespace menu {

bool ScreenExists(const std::string& fileName);
std::string ResolveScreenSuffix(const std::string& baseName, const std::string& modeSuffix);
std::string ExpandMacros(const std::string& line);
std::string ExpandMacrosShort(const std::string& line);
int HexDigitValue(char c);
void ShowScreen(const std::string& fileName);
void ShowScreenPlain(const std::string& fileName);
void ShowText(const std::string& text);
void ShowTextInline(const std::string& text);
// The colour-code pass over one expanded line; returns the rest to send.
std::string ColorCodePass(const std::string& line);
// Sends "postrip.rip" when the caller is in RIP mode and the found suffix is not RIP.
void ApplyRipReset(const std::string& foundSuffix);

}  // namespace menu
