// SPDX-License-Identifier: BSD-2-Clause
// Screens and macro substitution.
#pragma once

#include <string>

namespace dos {
class TextReader;
}

namespace menu {

std::string ResolveScreenSuffix(const std::string& baseName, const std::string& modeSuffix);
// As above; the screen found is left open in `found`, for ShowScreen to
// show without a second open.
std::string ResolveScreenSuffix(const std::string& baseName, const std::string& modeSuffix,
                                dos::TextReader& found);
std::string ExpandMacros(const std::string& line);
std::string ExpandMacrosShort(const std::string& line);
int HexDigitValue(char c);
// False, with nothing shown, when the screen cannot be opened.
bool ShowScreen(const std::string& fileName);
// The screen already open in `reader`; `fileName` names it in a read
// error's stop.
void ShowScreen(dos::TextReader& reader, const std::string& fileName);
void ShowScreenPlain(const std::string& fileName);
void ShowText(const std::string& text);
void ShowTextInline(const std::string& text);
// The colour-code pass over one expanded line; returns the rest to send.
std::string ColorCodePass(const std::string& line);
// Sends "postrip.rip" when the caller is in RIP mode and the found suffix is not RIP.
void ApplyRipReset(const std::string& foundSuffix);

}  // namespace menu
