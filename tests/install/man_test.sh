#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Every man page renders without a warning: groff with every warning on,
# mandoc's lint when it is here, and man itself. Usage: man_test.sh PAGE...
# Exit code 77 (skipped) when none of them is on the machine.
set -uo pipefail
checked=0 failed=0
check() {
  local what=$1
  shift
  local out
  out=$("$@" 2>&1 >/dev/null)
  if [ $? -ne 0 ] || [ -n "$out" ]; then
    echo "FAIL ($what) $page: $out" >&2
    failed=1
  fi
  checked=1
}
for page in "$@"; do
  if command -v groff >/dev/null; then check groff groff -ww -t -man -Tutf8 -z "$page"; fi
  if command -v mandoc >/dev/null; then check mandoc mandoc -T lint -W warning "$page"; fi
  if command -v man >/dev/null; then MANWIDTH=80 check man man --warnings -l "$page"; fi
done
[ $checked = 1 ] || { echo "no groff, mandoc or man: skipped"; exit 77; }
exit $failed
