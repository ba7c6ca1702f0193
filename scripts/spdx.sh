#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Gives every tracked source file the licence line: `// ...` at the top of
# C++ files, `# ...` at the top of CMake files and scripts (after the
# shebang, when there is one). A file that has the line is left as it is, so
# the script can be run again at any time. With --check, only lists the
# files that lack it and exits 1 when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
tag="SPDX-License-Identifier: BSD-2-Clause"
check=0
[ "${1:-}" = --check ] && check=1

# The comment form a file takes, or nothing for a file that is no source.
style() {
  case $1 in
    demo/* | docs/* | *.md | LICENSE) ;;
    *.cpp | *.cc | *.h | *.hpp | *.h.in | *.js | *.mjs | *.ts) echo //;;
    CMakeLists.txt | */CMakeLists.txt | *.cmake | *.sh | *.py | .ci/run) echo '#';;
    *) if head -c 2 "$1" 2>/dev/null | grep -q '^#!'; then echo '#'; fi;;
  esac
}

missing=0
while IFS= read -r -d '' f; do
  [ -f "$f" ] || continue
  mark=$(style "$f")
  [ -n "$mark" ] || continue
  head -n 3 "$f" | grep -qF "$tag" && continue
  missing=1
  if [ $check = 1 ]; then
    echo "$f"
    continue
  fi
  tmp=$(mktemp "$f.spdx.XXXXXX")
  if head -c 2 "$f" | grep -q '^#!'; then
    { head -n 1 "$f"; echo "$mark $tag"; tail -n +2 "$f"; } >"$tmp"
  else
    { echo "$mark $tag"; cat "$f"; } >"$tmp"
  fi
  chmod --reference="$f" "$tmp"
  mv "$tmp" "$f"
done < <(git ls-files -z)
[ $check = 1 ] && exit $missing
exit 0
