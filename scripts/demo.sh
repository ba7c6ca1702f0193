#!/usr/bin/env bash
# Builds the programs and starts the door on a scratch copy of the demo node
# with a local logon, so running it changes nothing in the checkout. The node
# runner plays the node's batch logic, so the demo doors run and the door
# comes back into the menu that was left.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target velmora velnode >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo.XXXXXX")
cp -R demo/. "$scratch/"
cd "$scratch"
echo "Demo node in $scratch"
exec "$top/build/velnode" --door "$top/build/velmora" Velmora.cfg /L "$@"
