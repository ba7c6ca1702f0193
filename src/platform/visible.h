// SPDX-License-Identifier: BSD-2-Clause
// Text for the sysop's terminal: whatever a report names (a file name out of
// a damaged record, a caller's text) is shown, never acted on.
#pragma once

#include <string>

namespace host {

// `text` with every byte a terminal could act on spelt out: C0 controls and
// DEL in caret notation (ESC is "^[", BEL "^G", DEL "^?"), C1 controls, the
// bidirectional controls (U+202A-U+202E, U+2066-U+2069) and bytes that are
// not part of well-formed UTF-8 as "<XX>" in hex, one a byte. Printable
// ASCII and well-formed UTF-8 pass unchanged, so a UTF-8 file name stays
// readable.
std::string VisibleText(const std::string& text);

}  // namespace host
