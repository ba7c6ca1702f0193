// SPDX-License-Identifier: BSD-2-Clause
// Shared set-up for the fuzz targets: a fake host, a scratch working
// directory, and a way to run code that may end the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Once per process: fake host installed, working directory a fresh scratch
// directory (node files live in its "node" subdirectory).
void Init();
// Fresh session and menu state, fake host screen and line cleared.
void Reset(bool remote);
// Writes a file in the scratch directory.
void WriteFile(const std::string& name, const uint8_t* data, size_t size);
void WriteFile(const std::string& name, const std::string& bytes);
// Runs `fn`; a DoorHaltSignal (a regular end of the session) is swallowed.
template <class Fn>
void Guarded(Fn fn);

}  // namespace fuzz

#include "runtime/session.h"

template <class Fn>
void fuzz::Guarded(Fn fn) {
  try {
    fn();
  } catch (const door::DoorHaltSignal&) {
  }
}
