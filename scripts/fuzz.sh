#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for the
# given number of seconds (default 60), seeding the corpora from the demo node.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
secs=${1:-60}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELMORA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(sed -n 's/^velmora_fuzzer(\([a-z_]*\)).*/\1/p' fuzz/CMakeLists.txt)
           $(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//'))
fi
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}" >/dev/null
mkdir -p build-fuzz/corpus build-fuzz/findings
run_one() {
  t=$1
  corpus=$top/build-fuzz/corpus/$t
  mkdir -p "$corpus"
  # Seeds: every file of the demo node (menus, screens, language, drop files, records).
  find demo -type f -size -64k -exec cp -n {} "$corpus/" \; 2>/dev/null || true
  # Absolute paths: the session targets work in a scratch directory of their own.
  (cd "$top/build-fuzz/findings" && "$top/build-fuzz/fuzz/$t" -max_total_time="$secs" -max_len=65536 \
      -rss_limit_mb=2048 -artifact_prefix="$top/build-fuzz/findings/$t-" "$corpus" >"$t.log" 2>&1) \
    || echo "FINDING in $t: see build-fuzz/findings/$t.log"
  echo "$t: $(grep -E '^Done [0-9]+ runs' "build-fuzz/findings/$t.log" | tail -1)"
}
# All targets at once, one core each.
for t in "${targets[@]}"; do run_one "$t" & done
wait
