#!/usr/bin/env bash
# The program as built, before any install: batch commands do not link the
# toolkit, the window module loads from the build folder, and no run path
# makes the loader look into the folder the program is started from.
set -euo pipefail
BIN="$1/bin"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
if needed "$BIN/corvane" | grep -q '^libQt'; then fail "corvane links Qt: $(needed "$BIN/corvane" | tr '\n' ' ')"; fi
if ldd "$BIN/corvane" | grep -qi 'libQt\|libglib\|libgobject'; then fail "corvane loads a toolkit library"; fi

# An empty entry in a run path (also a leading or trailing ':') is the
# current folder.
for f in corvane libwyutil.so libwyutil-ui.so libcorvane-window.so; do
  [ -e "$BIN/$f" ] || continue
  rp="$(readelf -d "$BIN/$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')"
  case ":$rp:" in *::*) fail "$f has an empty run path entry: '$rp'";; esac
done

# Started from a folder holding a library of the same name as one it
# needs, the program still takes the system's.
cat > "$WORK/lib.c" <<'C'
#include <stdio.h>
__attribute__((constructor)) static void loaded(void) { fputs("LOADED FROM THE CURRENT FOLDER\n", stderr); }
C
soname="$(needed "$BIN/libwyutil.so" | grep -m1 '^libz\.so')"
cc -shared -fPIC -Wl,-soname,"$soname" -o "$WORK/$soname" "$WORK/lib.c"
out="$(cd "$WORK" && "$BIN/corvane" --version 2>&1)"
if grep -q "LOADED FROM THE CURRENT FOLDER" <<<"$out"; then fail "corvane loaded $soname from the current folder"; fi

if [ -e "$BIN/libcorvane-window.so" ]; then
  # A file manager's command without items starts the toolkit and ends with 2.
  rc=0; out="$(cd "$WORK" && QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$WORK/config" "$BIN/corvane" --unzip-here 2>&1)" || rc=$?
  [ "$rc" -eq 2 ] || fail "the window module did not run from the build folder (exit $rc): $out"
fi
echo "build tree ok"
