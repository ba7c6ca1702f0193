// SPDX-License-Identifier: BSD-2-Clause
// Terminal detection: the ANSI and RIPscript probes, the caller's character
// set on an `auto` line, and the answers kept for the starts after a door.
#pragma once

#include <cstdint>

namespace door {

bool DoorDetectAnsi();
bool DoorDetectRip();
int16_t PortWaitByte(int seconds);

// On a line opened with the `auto` character set, after the ANSI probe was
// answered: asks the terminal how far one two-byte UTF-8 character moves its
// cursor and settles the line as UTF-8 (one column) or CP437. A terminal
// that does not answer stays CP437. DoorDetectAnsi runs it itself.
void DoorDetectCharset();

// What the probes of the call's first start found. A door's return to the
// menus takes them from a small file beside the resume file instead of
// asking the terminal again.
struct TerminalAnswers {
  bool rip = false;
  bool ansi = false;
  int rows = 0;  // from the far corner's report; 0 when not asked or not answered
};
// The start-up's probes in one write: the RIPscript query when allowed, the
// ANSI probe, on an `auto` line the character test, and, when neither the
// line nor VELMORA_ROWS gives the caller's rows, a cursor report from the
// far corner. One round trip for a terminal that answers; the waits of the
// single probes for one that answers late or not at all.
TerminalAnswers DoorDetectTerminal(bool ripAllowed);
// The caller's screen rows: telnet NAWS, else VELMORA_ROWS (1-255), else
// the start-up's cursor report; 25 when unknown and in a local session.
int DoorCallerRows();
extern const char* const kTerminalAnswersFile;
// Writes the answers, with the line's settled character set, for the next
// start; a failure only means that start probes again.
void DoorSaveTerminalAnswers(const TerminalAnswers& answers);
// True when the file holds this caller's answers (the line's character set
// applied when it is still `auto`); false when it is absent or damaged.
bool DoorLoadTerminalAnswers(TerminalAnswers& answers);
// Removes the file, if it is there.
void DoorRemoveTerminalAnswers();

}  // namespace door
