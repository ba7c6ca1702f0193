#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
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
cmake --build build -j "$jobs" --target velmora velnode velhop vellisten velwatch >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp -R demo/. "$scratch/"
cd "$scratch"
# The node runs in the background so that a SIGTERM or SIGHUP sent to this
# script reaches it (and through it the door) at once; it keeps the terminal
# as its standard input, and this shell has no job control, so it stays in
# the terminal's foreground group.
"$top/build/velnode" --door "$top/build/velmora" Velmora.cfg /L "$@" <&0 &
node=$!
trap 'kill -TERM "$node" 2>/dev/null' TERM
trap 'kill -HUP "$node" 2>/dev/null' HUP
code=0
while :; do
  wait "$node" && code=0 || code=$?
  kill -0 "$node" 2>/dev/null || break  # a trapped signal only interrupted the wait
done
echo "The demo ran on a scratch copy of demo/ in $scratch (now removed), exit code $code."
if [ -s nwork/callers.log ]; then
  echo "Its caller log (nwork/callers.log):"
  tr -d '\r' <nwork/callers.log
fi
exit "$code"
