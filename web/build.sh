#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the terminal page into DIR (default ../build/web): the page's own
# files, the terminal and its fit addon from the pinned npm packages
# (installed here with `npm ci` when missing), and the font, DejaVu Sans Mono
# (Debian's fonts-dejavu-core), which has every CP437 glyph.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../build/web}
font=${VELMORA_WEB_FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf}
cd "$here"
if [ ! -f node_modules/@xterm/xterm/lib/xterm.js ] || [ ! -f node_modules/@xterm/addon-fit/lib/addon-fit.js ]; then
  npm ci --no-audit --no-fund >&2
fi
[ -f "$font" ] || { echo "web/build.sh: no font at $font (apt-get install fonts-dejavu-core)" >&2; exit 1; }
mkdir -p "$out"
cp src/index.html src/velmora.js src/velmora.css src/cp437.js "$out/"
cp node_modules/@xterm/xterm/lib/xterm.js node_modules/@xterm/xterm/css/xterm.css \
   node_modules/@xterm/addon-fit/lib/addon-fit.js "$out/"
cp "$font" "$out/font.ttf"
