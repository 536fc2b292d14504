#!/usr/bin/env bash
# Builds the Debian package from the install rules, checks it with lintian
# (no errors), and, when run as root on a machine where no corvane package is
# installed, installs it, uses the installed program and removes it again,
# checking that nothing of it stays behind.
set -euo pipefail
BUILD="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" >/dev/null
DEB="$(ls "$WORK"/pkg/corvane_*.deb)"
contents="$(dpkg-deb -c "$DEB")"
grep -q "./usr/lib/corvane/corvane.sfx" <<<"$contents" || fail "package has no stub"
grep -q "./usr/lib/corvane/libcorvane-window.so" <<<"$contents" || fail "package has no window module"
depends="$(dpkg-deb -f "$DEB" Depends)"
grep -q "libarchive" <<<"$depends" || fail "dependencies were not taken from the linked libraries"
# The program no longer links Qt; the window module that it loads does.
grep -q "libqt6widgets" <<<"$depends" || fail "dependencies do not name Qt: $depends"

# lintian refuses to be root without this flag and says so on stderr.
report="$(lintian --allow-root "$DEB" 2>/dev/null || true)"
echo "$report"
if grep -q '^E:' <<<"$report"; then fail "lintian reports errors"; fi

if [ "$(id -u)" -eq 0 ] && ! dpkg -s corvane >/dev/null 2>&1; then
  dpkg -i "$DEB" >/dev/null || fail "dpkg -i failed"
  trap 'dpkg -r corvane >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
  mkdir "$WORK/use" && cd "$WORK/use"
  echo data > f.txt
  /usr/bin/corvane --add t.zip f.txt >/dev/null || fail "installed corvane cannot add"
  grep -q f.txt <<<"$(/usr/bin/corvane --list t.zip)" || fail "installed corvane cannot list"
  rc=0; QT_QPA_PLATFORM=offscreen /usr/bin/corvane --unzip-here >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || fail "installed corvane does not load its window module (exit $rc)"
  cd /
  dpkg -r corvane >/dev/null || fail "dpkg -r failed"
  [ ! -e /usr/bin/corvane ] && [ ! -e /usr/lib/corvane ] || fail "files left behind after dpkg -r"
fi
echo "package ok"
