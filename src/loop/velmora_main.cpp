// SPDX-License-Identifier: BSD-2-Clause
#include "loop/mainloop.h"
#include "runtime/session.h"

int main(int argc, char** argv) { return door::DoorRunProgram(argc, argv, menu::VelmoraBody); }
