// SPDX-License-Identifier: BSD-2-Clause
#include "jump/jump.h"

// Passes the jump's exit code on unchanged, since 1 means run Vetemp.bat.
int main(int argc, char** argv) { return jump::VelhopMain(argc, argv); }
