#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Measures the processor time of a door left waiting at a key: builds, starts
# the door with a local logon on a scratch copy of the demo node under a
# pseudo-terminal, waits SECONDS (default 10) and prints the time it used.
#   scripts/wait_cpu.sh [SECONDS] [--core]
# --core measures velmora_core_demo (the runtime alone) instead of velmora.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
seconds=10
door=velmora
for arg in "$@"; do
  case "$arg" in
    --core) door=velmora_core_demo ;;
    *) seconds=$arg ;;
  esac
done
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target "$door" velmora_wait_cpu >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wait.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp -R demo/. "$scratch/"
"$top/build/velmora_wait_cpu" "$top/build/$door" "$scratch" Velmora.cfg "$seconds"
