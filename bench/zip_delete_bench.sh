#!/usr/bin/env bash
# Deleting one entry from a 1 GiB zip archive: corvane --delete against
# copying the archive.  The kept entries are copied raw, so the work is one
# copy of the archive less the deleted entry, plus replacing the old archive:
# corvane writes the new archive beside the old one, flushes it to the disk
# and renames it over the old one, so a power cut at any moment leaves one
# whole archive.  Three copies give the scale:
#   cp NEW      cp to a name that does not exist yet (nothing is replaced,
#               nothing reaches the disk before cp ends)
#   cp OVER     cp over an existing copy (the old blocks are freed, as when
#               corvane replaces the archive)
#   cp + sync   cp to a new name, then sync that file
# Medians of ROUNDS rounds (default 3) are printed with the ratios.
#
#   bench/zip_delete_bench.sh [BUILD_DIR]
#
# Environment: ROUNDS, SETTLE (seconds of quiet before each command,
# default 3), SIZE_MB (archive size, default 1024), KEEP=1.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
CORVANE="$(cd "$BUILD" && pwd)/bin/corvane"
ROUNDS="${ROUNDS:-3}"
SIZE_MB="${SIZE_MB:-1024}"
[ -x "$CORVANE" ] || { echo "$CORVANE not found (build the corvane target first)" >&2; exit 1; }
for t in python3 unzip bc; do command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }; done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zipdel-bench-XXXXXX")"
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$WORK"' EXIT; else echo "data kept in $WORK"; fi
export XDG_CONFIG_HOME="$WORK/config"

# Eight stored entries of mixed data, so the archive is SIZE_MB MiB.
python3 - "$WORK/src" "$SIZE_MB" <<'PY'
import os, sys
src, mb = sys.argv[1], int(sys.argv[2])
os.makedirs(src)
per = (mb << 20) // 8
for k in range(8):
    with open(os.path.join(src, 'part%d.dat' % k), 'wb') as f:
        left = per
        while left > 0:
            n = min(left, 1 << 20)
            f.write(os.urandom(n // 2) + bytes(n - n // 2))
            left -= n
PY
"$CORVANE" --add "$WORK/a.zip" --level 0 --subfolders --base "$WORK/src" "$WORK/src" > /dev/null
rm -rf "$WORK/src"
echo "archive: $(stat -c %s "$WORK/a.zip") bytes; machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

now() { date +%s.%N; }
secs() { echo "$2 - $1" | bc -l; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Every timed command starts from the same state: a fresh copy of the archive
# on the disk and in the page cache, no dirty pages, SETTLE seconds of quiet,
# and twice the archive's size of free memory touched just before.  (A virtual
# machine that hands freed memory back to its host makes the first touch of
# that memory slow again; without the warm-up a command's time depends on
# whether the memory it writes into was freed a moment ago or long ago.)
SETTLE="${SETTLE:-3}"
prepare() {
    rm -f "$WORK/c.zip" "$WORK/d.zip"
    cp "$WORK/a.zip" "$WORK/d.zip"
    if [ "$1" = over ]; then cp "$WORK/a.zip" "$WORK/c.zip"; fi
    sync
    cat "$WORK/d.zip" > /dev/null
    sleep "$SETTLE"
    python3 -c 'import sys; b = bytearray(int(sys.argv[1]) << 21); b[::4096] = b"\1" * (len(b) // 4096)' "$SIZE_MB"
}
measure() {
    prepare "$1"
    local t0 t1
    case $1 in
        new)  t0=$(now); cp "$WORK/d.zip" "$WORK/c.zip"; t1=$(now) ;;
        over) t0=$(now); cp "$WORK/d.zip" "$WORK/c.zip"; t1=$(now) ;;
        sync) t0=$(now); cp "$WORK/d.zip" "$WORK/c.zip"; sync "$WORK/c.zip"; t1=$(now) ;;
        del)  t0=$(now); "$CORVANE" --delete "$WORK/d.zip" part3.dat > /dev/null; t1=$(now)
              unzip -tqq "$WORK/d.zip" > /dev/null || { echo "the archive does not test clean" >&2; exit 1; } ;;
    esac
    secs "$t0" "$t1" >> "$WORK/$1"
}

: > "$WORK/new"; : > "$WORK/over"; : > "$WORK/sync"; : > "$WORK/del"
order=(new over sync del)
for round in $(seq "$ROUNDS"); do
    for k in 0 1 2 3; do measure "${order[$(((k + round) % 4))]}"; done
done
rm -f "$WORK/c.zip" "$WORK/d.zip"

new=$(median < "$WORK/new"); over=$(median < "$WORK/over"); syn=$(median < "$WORK/sync"); del=$(median < "$WORK/del")
printf '%-18s %6.2f s\n' "cp NEW" "$new" "cp OVER" "$over" "cp + sync" "$syn" "corvane --delete" "$del"
printf 'delete / cp NEW %.2f   delete / cp OVER %.2f   delete / cp + sync %.2f   (medians of %d rounds)\n' \
    "$(echo "$del / $new" | bc -l)" "$(echo "$del / $over" | bc -l)" "$(echo "$del / $syn" | bc -l)" "$ROUNDS"
