// Placeholder until the jump utility lands.
#include "jump/jump.h"

namespace jump {
int VelhopMain(int, char**) { return 0; }
}  // namespace jump
