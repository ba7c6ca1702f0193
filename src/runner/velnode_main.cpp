// SPDX-License-Identifier: BSD-2-Clause
#include "runner/runner.h"

// The returned code becomes the process's exit status, such as 2 for unusable arguments.
int main(int argc, char** argv) { return runner::VelnodeMain(argc, argv); }
