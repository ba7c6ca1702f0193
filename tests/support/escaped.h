// SPDX-License-Identifier: BSD-2-Clause
// Bytes a test saw, made readable for a failure message.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

// ESC as \e, other control bytes but LF as \xNN; only the last `keep`
// characters, where the interesting part of a long exchange is.
std::string EscapedTail(const std::string& bytes, size_t keep);

// How often `needle` stands in `bytes`, counted without overlaps.
size_t Occurrences(const std::string& bytes, const std::string& needle);

}  // namespace testsupport
