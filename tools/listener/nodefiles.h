// SPDX-License-Identifier: BSD-2-Clause
// The node's configuration as the listener reads and changes it, and the
// files it writes into a node directory.
#pragma once

#include <string>

namespace listener {

// The configuration text with line 1 (the BBS type) replaced; other lines
// and their line ends are kept.
std::string WithBbsType(const std::string& config, const std::string& keyword);
// The drop-file directory of a configuration (line 2) as a path relative to
// the node's scratch directory, "/" separated. False when it is empty,
// absolute, carries a drive or climbs out with "..", since the drop file must
// land inside the scratch copy.
bool NodeDirectory(const std::string& config, std::string* relative);

// The configuration's first two lines, each cut to 255 characters (the rest
// of a longer line skipped, as the door reads them), joined by CR LF: all
// the listener needs of it, read in windows whatever the file's size.
bool ReadConfigHead(const std::string& path, std::string* out);
// Replaces line 1 (the BBS type) of the node's configuration, copying every
// other byte as it is, in windows, through a temporary renamed over it.
bool RewriteBbsType(const std::string& path, const std::string& keyword);
// Writes a fresh file: a symbolic link copied from the template is replaced,
// never written through to the file it names.
bool WriteFreshFile(const std::string& path, const std::string& bytes);

}  // namespace listener
