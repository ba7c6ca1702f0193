// SPDX-License-Identifier: BSD-2-Clause
// Small helpers the hand-off routines share: the configuration lines they
// read, the node's file names, and the "file cannot be opened" test that
// separates a skipped file from a fatal I/O stop.
#pragma once

#include <string>

namespace handoff {

// Configuration line `number` (from 1) as written, as the start read it; a
// file with fewer lines gives the empty text. Before a start has read it
// the file is read here, and one that cannot be read is the fatal I/O stop.
std::string ConfigurationLine(int number);
// Node directory + `name` (which begins with its own backslash).
std::string NodeFile(const std::string& name);
// True for the errors of an open that failed (missing, no path, no access),
// which the routines here skip; every other error is a fatal I/O stop.
bool IsOpenFailure(int dosError);
// A pause that shows what was written first and takes no processor time.
void PauseMs(int ms);

}  // namespace handoff
