#!/usr/bin/env bash
# Builds the programs and runs a scratch copy of the demo node through the
# node runner with a local logon, so that a door hand-off runs the demo door
# and comes back to the menus. The checkout is not changed.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-node.XXXXXX")
cp -R demo/. "$scratch/"
cd "$scratch"
echo "Demo node in $scratch"
exec "$top/build/velnode" --door "$top/build/velmora" Velmora.cfg /L "$@"
