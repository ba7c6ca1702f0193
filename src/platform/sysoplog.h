// SPDX-License-Identifier: BSD-2-Clause
// The sysop's log: one line for every start-up error, fatal stop and session
// end, readable without a terminal. It goes to the file VELMORA_LOG names,
// else to standard error when that is neither the caller's line nor the
// terminal the local screen is drawn on; never to the caller.
#pragma once

#include <string>

namespace host {

// Appends "DATE TIME PROGRAM node NODE TYPE: REASON". An empty node or BBS
// type shows as "-". Never waits: a line the log cannot take at once is
// dropped and counted, and the next line written says how many were; a
// line is written whole or not at all, on a line of its own. True when the line went to standard error.
bool SysopLog(const std::string& program, const std::string& node, const std::string& bbsType,
              const std::string& reason);

// The log's line as written (tests); `when` is "YYYY-MM-DD HH:MM:SS".
std::string SysopLogLine(const std::string& when, const std::string& program,
                         const std::string& node, const std::string& bbsType,
                         const std::string& reason);

// A descriptor that carries the caller: standard error on the same file is
// never written.
void NoteCallerDescriptor(int fd);
// The descriptor the local screen is drawn on: standard error on the same
// terminal already shows the sysop everything, and is not written either.
void NoteConsoleDescriptor(int fd);

}  // namespace host
