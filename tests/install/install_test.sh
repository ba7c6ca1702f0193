#!/usr/bin/env bash
# A packager's build: Release, warnings not errors, no tests (so no
# GoogleTest), installed with DESTDIR into a scratch tree; then the installed
# programs are run from there. Usage: install_test.sh SOURCE_DIR WORK_DIR VERSION
# Exit code 77 (skipped) when no compiler or CMake can be found.
set -euo pipefail
src=$1 work=$2 version=$3
command -v cmake >/dev/null || { echo "no cmake: skipped"; exit 77; }
command -v "${CXX:-c++}" >/dev/null || { echo "no C++ compiler: skipped"; exit 77; }

dest=$(mktemp -d "${TMPDIR:-/tmp}/velmora-install.XXXXXX")
listener=
cleanup() {
  if [ -n "$listener" ]; then kill "$listener" 2>/dev/null || true; fi
  rm -rf "$dest"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The build directory is kept between runs, so that a rerun is incremental.
cmake -S "$src" -B "$work" -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=OFF -DBUILD_TESTING=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
cmake --build "$work" -j 6 >/dev/null
DESTDIR="$dest" cmake --install "$work" >/dev/null

usr=$dest/usr
for f in bin/velmora bin/velhop bin/velnode bin/vellisten; do
  [ -x "$usr/$f" ] || fail "$f not installed"
done
for f in share/man/man1/velmora.1 share/man/man1/velhop.1 share/man/man1/velnode.1 \
  share/man/man1/vellisten.1 share/man/man5/velmora.5 share/doc/velmora/README.md \
  share/velmora/demo/Velmora.cfg share/velmora/demo/Main.mnu \
  lib/systemd/system/vellisten.service lib/systemd/system/vellisten.socket; do
  [ -f "$usr/$f" ] || fail "$f not installed"
done
[ -x "$usr/share/velmora/demo/DOORS/HELLO.SH" ] || fail "the demo door is not executable"

for p in velmora velhop velnode vellisten; do
  got=$("$usr/bin/$p" --version)
  [ "$got" = "$p $version" ] || fail "$p --version said '$got'"
done

# The installed listener finds the installed template (not the source
# tree's), and a call reaches the installed door through the installed node
# runner: the door's first probe (RIPscript or ANSI) arrives.
out=$dest/listener.out
(cd "$dest" && exec "$usr/bin/vellisten" --port 0 --scratch "$dest") >"$out" 2>&1 &
listener=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out")
  [ -n "$port" ] && break
  kill -0 "$listener" 2>/dev/null || fail "vellisten ended: $(cat "$out")"
  sleep 0.1
done
[ -n "$port" ] || fail "vellisten did not listen: $(cat "$out")"
exec 3<>"/dev/tcp/127.0.0.1/$port"
caller=$dest/caller.out
timeout 15 cat <&3 >"$caller" &
reader=$!
for _ in $(seq 150); do
  grep -qE $'\e\\[(!|6n)' "$caller" 2>/dev/null && break
  sleep 0.1
done
grep -qE $'\e\\[(!|6n)' "$caller" || fail "no door answered the call: $(cat "$out")"
node=$(ls -d "$dest"/vellisten-node* 2>/dev/null | head -1)
[ -n "$node" ] && cmp -s "$node/Main.mnu" "$usr/share/velmora/demo/Main.mnu" ||
  fail "the node is not a copy of the installed template"
exec 3>&-
kill "$reader" 2>/dev/null || true
kill -TERM "$listener"
wait "$listener" || true
listener=
ls -d "$dest"/vellisten-node* >/dev/null 2>&1 && fail "the node directory was left behind"

# The Debian package, when the tools to make and read one are here.
if command -v dpkg-deb >/dev/null && command -v cpack >/dev/null; then
  (cd "$work" && cpack -G DEB -B "$dest/package" >/dev/null)
  deb=$(ls "$dest"/package/velmora_*.deb)
  depends=$(dpkg-deb -f "$deb" Depends)
  listing=$(dpkg-deb -c "$deb")
  grep -q libc6 <<<"$depends" || fail "the package depends on no C library: $depends"
  grep -q '\./usr/bin/vellisten$' <<<"$listing" || fail "the package lacks vellisten"
  grep -q '\./usr/share/velmora/demo/Velmora.cfg$' <<<"$listing" ||
    fail "the package lacks the demo node"
fi
echo "installed tree works"
