#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# A packager's build: Release, warnings not errors, no tests (so no
# GoogleTest), installed with DESTDIR into a scratch tree; then the installed
# programs are run from there. Then the Debian package, where the tools are
# here: what it holds, lintian's verdict, and two builds at two paths giving
# the same bytes. Usage: install_test.sh SOURCE_DIR WORK_DIR VERSION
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

# A build for the installed tree (and one for the package, below): each
# build directory is kept between runs, so that a rerun is incremental.
build() {
  local from=$1 dir=$2
  shift 2
  cmake -S "$from" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=OFF -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "$@" >/dev/null
  cmake --build "$dir" -j 6 >/dev/null
}
# A documentation directory of the sysop's choice is honoured.
build "$src" "$work" -DCMAKE_INSTALL_DOCDIR=share/doc/velmora-docs
DESTDIR="$dest" cmake --install "$work" >/dev/null

usr=$dest/usr
for f in bin/velmora bin/velhop bin/velnode bin/vellisten bin/velwatch; do
  [ -x "$usr/$f" ] || fail "$f not installed"
done
for f in share/man/man1/velmora.1.gz share/man/man1/velhop.1.gz share/man/man1/velnode.1.gz \
  share/man/man1/vellisten.1.gz share/man/man1/velwatch.1.gz share/man/man5/velmora.5.gz share/doc/velmora-docs/README.md \
  share/doc/velmora-docs/QUICKSTART share/doc/velmora-docs/SYSOP.md share/doc/velmora-docs/LICENSE \
  share/velmora/demo/Velmora.cfg share/velmora/demo/Main.mnu \
  lib/systemd/system/vellisten.service lib/systemd/system/vellisten.socket; do
  [ -f "$usr/$f" ] || fail "$f not installed"
done
[ -x "$usr/share/velmora/demo/DOORS/HELLO.SH" ] || fail "the demo door is not executable"
[ -e "$usr/share/doc/velmora" ] && fail "share/doc/velmora installed in place of the DOCDIR given"
for f in FUZZING.md PERFORMANCE.md; do
  [ -e "$usr/share/doc/velmora-docs/$f" ] && fail "the developers' $f is installed"
done

# Installed elsewhere, the man pages' and the quick start's examples name
# where the demo node went.
other=$dest/other
DESTDIR="$other" cmake --install "$work" --prefix /opt/vel-mora >/dev/null
for f in share/man/man1/velmora.1.gz share/man/man1/velnode.1.gz; do
  gzip -dc "$other/opt/vel-mora/$f" | grep -qF 'cp \-R /opt/vel\-mora/share/velmora/demo' ||
    fail "$f names no demo node under the prefix"
done
grep -qF 'cp -R /opt/vel-mora/share/velmora/demo' "$other/opt/vel-mora/share/doc/velmora-docs/QUICKSTART" ||
  fail "the quick start names no demo node under the prefix"
grep -rqF /usr/share/velmora "$other" && fail "an installed file names /usr/share/velmora"
rm -rf "$other"

for p in velmora velhop velnode vellisten velwatch; do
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
command -v dpkg-deb >/dev/null && command -v cpack >/dev/null || {
  echo "installed tree works (no dpkg-deb or cpack: the package is not checked)"
  exit 0
}
(cd "$work" && cpack -G DEB -B "$dest/refused" >/dev/null 2>&1) &&
  fail "cpack made a package of a build not configured for one"

export SOURCE_DATE_EPOCH=1798243200
# package BUILD_DIR OUT_DIR: the package of a build configured for one.
package() {
  (cd "$1" && cpack -G DEB -B "$2" >/dev/null)
  ls "$2"/velmora_*.deb
}
build "$src" "$work-package" -DVELMORA_PACKAGE=ON
deb=$(package "$work-package" "$dest/package")
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libc6 <<<"$depends" || fail "the package depends on no C library: $depends"
grep -q libstdc++6 <<<"$depends" || fail "the package does not link the shared C++ library: $depends"
listing=$(dpkg-deb -c "$deb")
for f in usr/bin/vellisten usr/share/velmora/demo/Velmora.cfg usr/share/doc/velmora/copyright \
  usr/share/doc/velmora/changelog.gz usr/share/doc/velmora/QUICKSTART usr/share/man/man5/velmora.5.gz; do
  grep -q "\./$f\$" <<<"$listing" || fail "the package lacks $f"
done
unpacked=$dest/unpacked
dpkg-deb -x "$deb" "$unpacked"
grep -rlF -e "$src" -e "$work" "$unpacked" && fail "a packaged file names a path of the build"

if command -v lintian >/dev/null; then
  verdict=$(lintian --pedantic --tag-display-limit 0 "$deb" 2>&1) && rc=0 || rc=$?
  [ $rc -le 1 ] || fail "lintian did not run: $verdict"
  ! grep -E '^[EW]: ' <<<"$verdict" || fail "lintian found errors or warnings"
else
  echo "no lintian: the package's checks skipped"
fi

# The same sources at another path, built in another directory, give the
# same package byte for byte.
copy=$work-repro/source-at-another-path
mkdir -p "$copy"
for f in CMakeLists.txt LICENSE README.md cmake demo docs src tools; do
  rm -rf "${copy:?}/$f"
  cp -a "$src/$f" "$copy/$f"
done
build "$copy" "$work-repro/build-elsewhere" -DVELMORA_PACKAGE=ON
again=$(package "$work-repro/build-elsewhere" "$dest/again")
cmp "$deb" "$again" >/dev/null || fail "two builds at two paths gave different packages"
echo "installed tree and package work"
