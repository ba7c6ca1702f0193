// SPDX-License-Identifier: BSD-2-Clause
// Whole writes and deadline reads on the listener's descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace listener {

// A caller who takes nothing for this long is gone: the relay ends and the
// door sees its line close.
constexpr auto kCallerSilentFor = std::chrono::seconds(75);

// A caller who stops reading must not hold the node in a write for ever
// (the door's writes would wait behind it after the door had ended): a
// write to `sock` that makes no progress for kCallerSilentFor fails.
void LimitCallerWrites(int sock);

// Writes every byte, retrying short writes and EINTR; false when the peer
// is gone or the write failed.
bool WriteAll(int fd, const std::string& bytes);

// Reads what is there (at most `size` bytes), waiting no later than
// `deadline`: the count, 0 at the end of the stream, -1 on an error or when
// the deadline passed with nothing read.
long ReadBefore(int fd, char* buf, size_t size, std::chrono::steady_clock::time_point deadline);

}  // namespace listener
