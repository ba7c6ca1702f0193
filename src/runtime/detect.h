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
};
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
