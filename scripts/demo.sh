#!/usr/bin/env bash
# Builds the programs and starts the door on a scratch copy of the demo node
# with a local logon, so running it changes nothing in the checkout. The node
# runner plays the node's batch logic, so the demo doors run and the door
# comes back into the menu that was left. The scratch copy is removed when
# the door ends; what it logged is shown first (the door's console covers
# the terminal while it runs, so nothing is printed before it).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target velmora velnode >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 129' HUP
trap 'exit 143' TERM
cp -R demo/. "$scratch/"
cd "$scratch"
code=0
"$top/build/velnode" --door "$top/build/velmora" Velmora.cfg /L "$@" || code=$?
echo "The demo ran on a scratch copy of demo/ in $scratch (now removed), exit code $code."
if [ -s nwork/callers.log ]; then
  echo "Its caller log (nwork/callers.log):"
  tr -d '\r' <nwork/callers.log
fi
exit "$code"
