// The end of a confirmed BYE.
#pragma once

namespace handoff {

[[noreturn]] void SayGoodbye();

}  // namespace handoff
