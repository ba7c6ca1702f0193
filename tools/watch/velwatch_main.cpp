// SPDX-License-Identifier: BSD-2-Clause
#include "velwatch.h"

// Hands the arguments to VelwatchMain, whose result becomes the exit code.
int main(int argc, char** argv) { return velwatch::VelwatchMain(argc, argv); }
