#!/usr/bin/env bash
# Installs the build into a temporary prefix and under DESTDIR, then uses the
# installed program as a user would: batch list, add, extract and a
# self-extractor (whose stub the core library must find in its own installed
# folder), from a folder that is not the build's.  Then the desktop entry,
# the AppStream metainfo and the man page go through their validators.
set -euo pipefail
BUILD="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

PREFIX="$WORK/prefix"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
for f in bin/corvane lib/corvane/libwyutil.so lib/corvane/libwyutil-ui.so lib/corvane/libcorvane-window.so \
         lib/corvane/corvane.sfx \
         lib/corvane/nullzip.qop lib/corvane/corvane-tips.txt share/corvane/guide/index.html \
         share/applications/corvane.desktop share/icons/hicolor/scalable/apps/corvane.svg \
         share/icons/hicolor/48x48/apps/corvane.png share/icons/hicolor/256x256/apps/corvane.png \
         share/mime/packages/corvane.xml share/metainfo/org.corvane.Corvane.metainfo.xml \
         share/man/man1/corvane.1.gz share/bash-completion/completions/corvane; do
  [ -e "$PREFIX/$f" ] || fail "not installed: $f"
done

# Nothing of the build folder may be reachable from the installed program.
libs="$(ldd "$PREFIX/bin/corvane")"
if grep -qF "$BUILD/" <<<"$libs"; then fail "installed corvane loads from the build folder"; fi
grep -qF "$PREFIX/bin/../lib/corvane/libwyutil.so" <<<"$libs" \
  || fail "installed corvane does not find its own libwyutil.so"

# Batch commands start without the toolkit: the program itself does not
# link Qt; the window module does, and finds its libraries in its own folder.
if grep -q "libQt" <<<"$libs"; then fail "installed corvane links Qt: batch commands would load it"; fi
wlibs="$(ldd "$PREFIX/lib/corvane/libcorvane-window.so")"
grep -q "libQt6Widgets" <<<"$wlibs" || fail "the window module does not link Qt Widgets"
if grep -q "not found" <<<"$wlibs"; then fail "the window module misses libraries: $(grep 'not found' <<<"$wlibs")"; fi
grep -qF "$PREFIX/lib/corvane/libwyutil-ui.so" <<<"$wlibs" || fail "the window module does not find its own libwyutil-ui.so"

# The file-manager module finds the core library and never loads Qt.
module="$(find "$PREFIX/lib" -path '*nautilus/extensions-4/libqoshlext.so' | head -1)"
if [ -n "$module" ]; then
  mlibs="$(ldd "$module")"
  grep -qF "$PREFIX/lib/" <<<"$(grep libwyutil.so <<<"$mlibs")" || fail "the Nautilus module does not find libwyutil.so"
  if grep -q "libQt" <<<"$mlibs"; then fail "the Nautilus module loads Qt"; fi
  [ -x "$PREFIX/share/kio/servicemenus/corvane.desktop" ] || fail "no executable Dolphin service menu"
fi

mkdir -p "$WORK/user/files/sub" "$WORK/elsewhere"
echo "first file" > "$WORK/user/files/a.txt"
echo "second file" > "$WORK/user/files/sub/b.txt"
cd "$WORK/elsewhere"
CORVANE="$PREFIX/bin/corvane"
export XDG_CONFIG_HOME="$WORK/config"
"$CORVANE" --version >/dev/null
(cd "$WORK/user" && "$CORVANE" --add "$WORK/elsewhere/new.zip" --paths relative files/a.txt files/sub/b.txt >/dev/null)
unzip -tq new.zip >/dev/null || fail "unzip does not accept the zip the installed program made"
listing="$("$CORVANE" --list new.zip)"
grep -q "files/sub/b.txt" <<<"$listing" || fail "--list does not show the added file"
"$CORVANE" --extract new.zip --to out >/dev/null
cmp out/files/a.txt "$WORK/user/files/a.txt" || fail "extracted file differs"
cmp out/files/sub/b.txt "$WORK/user/files/sub/b.txt" || fail "extracted file differs"
"$CORVANE" --sfx new.zip selfext >/dev/null || fail "--sfx did not find the installed stub"
mkdir run && (cd run && ../selfext -y </dev/null >/dev/null) || fail "the self-extractor did not run"
[ -n "$(find run -name a.txt)" ] || fail "the self-extractor did not extract"

# The window's module is loaded from the installed folder: a file manager's
# command without items starts the toolkit (offscreen) and ends with 2.
rc=0; out="$(QT_QPA_PLATFORM=offscreen "$CORVANE" --unzip-here 2>&1)" || rc=$?
[ "$rc" -eq 2 ] || fail "the installed window module did not run (exit $rc): $out"
# Without the module the window says why and ends with an error; batch
# commands go on working.
cp -a "$PREFIX" "$WORK/nomodule"
rm "$WORK/nomodule/lib/corvane/libcorvane-window.so"
rc=0; out="$(QT_QPA_PLATFORM=offscreen "$WORK/nomodule/bin/corvane" new.zip 2>&1)" || rc=$?
[ "$rc" -ne 0 ] || fail "the window without its module reported success"
grep -q "libcorvane-window.so" <<<"$out" || fail "the missing window module is not named: $out"
grep -q "files/sub/b.txt" <<<"$("$WORK/nomodule/bin/corvane" --list new.zip)" \
  || fail "batch commands need the window module"

# The same files under DESTDIR, for packagers.
DESTDIR="$WORK/dest" cmake --install "$BUILD" --prefix /usr >/dev/null
[ -x "$WORK/dest/usr/bin/corvane" ] || fail "DESTDIR install has no program"
[ -e "$WORK/dest/usr/lib/corvane/corvane.sfx" ] || fail "DESTDIR install has no stub"

desktop-file-validate "$PREFIX/share/applications/corvane.desktop"
appstreamcli validate --no-net "$PREFIX/share/metainfo/org.corvane.Corvane.metainfo.xml" >/dev/null \
  || { appstreamcli validate --no-net "$PREFIX/share/metainfo/org.corvane.Corvane.metainfo.xml"; fail "metainfo"; }
grep -q '<screenshot type="default">' "$PREFIX/share/metainfo/org.corvane.Corvane.metainfo.xml" \
  || fail "metainfo has no screenshot"
warn="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$PREFIX/share/man/man1/corvane.1.gz" 2>&1 >/dev/null)"
[ -z "$warn" ] || fail "man page warnings: $warn"
bash -n "$PREFIX/share/bash-completion/completions/corvane"
echo "installed program works"
