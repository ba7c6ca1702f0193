// The jump utility: from a Tribbs menu into a menu of the door, or to another
// Tribbs menu.
#pragma once

namespace jump {

// The whole program; returns the exit code.
int VelhopMain(int argc, char** argv);

}  // namespace jump
