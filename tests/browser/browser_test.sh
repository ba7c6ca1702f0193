#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs browser_test.mjs against the built vellisten; exits 77 (skipped) where
# node, Chromium or the page's npm packages (web/, `npm ci`) are missing.
# Usage: browser_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
chromium=""
for c in chromium-headless-shell chromium; do
  if command -v "$c" >/dev/null; then chromium=$(command -v "$c"); break; fi
done
for p in /usr/lib/chromium/chromium-headless-shell /usr/lib/chromium/headless_shell; do
  [ -x "$p" ] && chromium=$p
done
if [ -z "$chromium" ] || ! command -v node >/dev/null; then
  echo "no Chromium or node: skipped"; exit 77
fi
puppeteer=$src/web/node_modules/puppeteer-core
if [ ! -d "$puppeteer" ] || [ ! -d "$src/web/node_modules/@xterm/xterm" ]; then
  echo "no npm packages in web/ (npm ci): skipped"; exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$src/web/build.sh" "$work/web"
mkdir "$work/scratch"
# Chromium's profile and caches go to the scratch tree, not the user's home.
HOME=$work XDG_CONFIG_HOME=$work XDG_CACHE_HOME=$work \
  exec node "$src/tests/browser/browser_test.mjs" "$build/vellisten" "$chromium" "$puppeteer" \
  "$work/web" "$work/scratch"
