// Brings the time-left line of the node's drop files up to date and stores
// the time limit in doors.tmp.
#pragma once

#include <string>

namespace handoff {

void UpdateDropFileTimes();

// Replaces the text of line `lineNumber` (from 1) of a DOS text file held in
// `bytes`, keeping every other byte: the other lines whatever their length,
// all line ends, and anything after a Ctrl-Z. False when the file has fewer
// lines, and then `bytes` is unchanged.
bool ReplaceTextLine(std::string& bytes, int lineNumber, const std::string& text);

}  // namespace handoff
