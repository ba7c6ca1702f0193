// SPDX-License-Identifier: BSD-2-Clause
// Key input and the session watch: carrier, inactivity, the time limit, the
// sysop's function keys. Waiting blocks in the host's wait; it never spins.
#pragma once

#include <cstdint>
#include <string>

namespace door {

uint8_t DoorGetKey();
bool DoorKeyWaiting();
void DoorReadLine(std::string& line);
int16_t DoorMinutesOn();
int16_t DoorMinutesLeft();
// Seconds since DoorGetKey last returned a key (since the start before one).
int32_t DoorIdleSeconds();
// The caller's next byte from the ring, or -1 when nothing is waiting or
// what was waiting was a whole escape sequence from the caller's terminal
// (a cursor or function key), which is taken out. An ESC with nothing after
// it within the keyboard's ESC delay is returned as ESC.
int16_t DoorCallerKey();
// DoorKeyWaiting for a wait that reads no key itself (the sysop page's
// cycle): whole escape sequences at the front of the caller's bytes are
// taken out first, so a cursor or function key is no key there either.
bool DoorKeyPressWaiting();
// One local key; 0 after an extended key was handled.
uint8_t DoorLocalKey();

// The three session ends (message on row 23 in yellow, exit code 0).
[[noreturn]] void DoorEndCarrierLost();
[[noreturn]] void DoorEndInactivity();
[[noreturn]] void DoorEndTimeUp();

// A line typed at the local keyboard, echoed on the local screen only (the
// local-logon name); BS edits, CR or LF ends it, at most 255 characters.
// Ends the program like the key wait after three idle periods.
std::string LocalReadLine();

// A local key is waiting, also one kept from a send's wait.
bool DoorLocalKeyWaiting();

// The session watch of a send that waits (the XOFF hold, CTS, a line that
// takes nothing), so that no caller holds the node past his time: its
// inactivity periods start with the wait, as a key wait's do.
struct SendWatch {
  int32_t mark = -1;  // start of the current period; -1 before the first turn
  int periods = 0;
};
// One turn: the sysop's F6, F7, F9 and Home act at once, his other keys are
// kept for the next key wait; the time limit and three inactivity periods
// end the session as in a key wait. Once the exit procedure runs nothing
// ends any more: false then says the send should give up. Otherwise true,
// with the milliseconds until the next turn is due in `ms`.
bool DoorWatchSend(SendWatch& watch, int* ms);

// Elapsed seconds from E to L with one pass over midnight.
int32_t ElapsedSeconds(int32_t earlier, int32_t later);
// Acts on a pending SIGTERM/SIGINT (end, code 0) or SIGHUP (carrier loss);
// called after every wait and from the output path.
void DoorCheckSignals();

}  // namespace door
