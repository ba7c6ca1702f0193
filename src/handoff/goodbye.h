// SPDX-License-Identifier: BSD-2-Clause
// The end of a confirmed BYE.
#pragma once

namespace handoff {

[[noreturn]] void SayGoodbye();

}  // namespace handoff
