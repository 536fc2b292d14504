#!/bin/sh
# Zip reading: Corvane against unzip and 7zz on the same archives, one run
# each side by side: wall time, CPU time (user+sys) and peak resident memory:
#   1. extract a deflated zip of many small files   vs unzip -q, 7zz x   (target: <= fastest)
#   2. extract a deflated zip of a few large files  vs unzip -q, 7zz x   (target: <= fastest)
#   3. list a zip of very many entries               vs unzip -l, 7zz l   (target: <= fastest, <= 400 MiB)
#   4. test the archives of 1 and 2                  vs unzip -t, 7zz t   (target: <= unzip)
#
# usage: zip_read_bench.sh [BUILD_BIN_DIR] [SMALL_FILES] [LARGE_MIB] [LIST_ENTRIES]
#   BUILD_BIN_DIR  folder with corvane (default: build/bin)
#   SMALL_FILES    count of ~10 KiB files (default 20000, about 200 MiB)
#   LARGE_MIB      total size of the large files (default 1024)
#   LIST_ENTRIES   entries of the listing archive (default 1000000)
# Work files go to $BENCH_DIR (default: a new folder under $TMPDIR or /tmp).
set -eu

BIN=${1:-build/bin}
SMALL=${2:-20000}
LARGE_MIB=${3:-1024}
ENTRIES=${4:-1000000}
WORK=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/corvane-zipbench.XXXXXX")}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
CORVANE=$(cd "$BIN" && pwd)/corvane
[ -x "$CORVANE" ] || { echo "no $CORVANE: build the corvane program first" >&2; exit 2; }
for t in 7zz unzip zip python3; do
    command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 2; }
# corvane keeps its settings under the work folder, not the user's.
export XDG_CONFIG_HOME="$WORK/config"

# measure LABEL CMD... : one run; prints wall s, CPU s (user+sys), peak MiB
# and the exit status when it is not 0.
measure() {
    label=$1; shift
    status=0
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" >/dev/null 2>"$WORK/stderr" || status=$?
    # The last line: a killed command has a note above it.
    tail -n 1 "$WORK/time" > "$WORK/time.last"
    read -r secs user sys kib < "$WORK/time.last"
    note=""
    [ "$status" = 0 ] || note="  exit $status: $(head -c 200 "$WORK/stderr" | tr '\n' ' ')"
    printf '  %-22s %8.2f s wall %8.2f s cpu %6d MiB%s\n' "$label" "$secs" \
        "$(echo "$user + $sys" | bc -l)" $((kib / 1024)) "$note"
}

# ---- data -----------------------------------------------------------------
echo "making the archives in $WORK ..."
python3 - "$WORK" "$SMALL" "$LARGE_MIB" <<'PY'
import os, random, sys
work, small, large_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(1)
words = [b"archive ", b"folder ", b"entry ", b"header ", b"block ", b"stream ", b"data ", b"name\n"]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += random.choice(words)
    return bytes(out[:n])
root = os.path.join(work, "small")
for i in range(small):
    d = os.path.join(root, "d%03d" % (i // 200))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
        # half text, half incompressible, about 10 KiB each
        f.write(text(5120) + os.urandom(5120))
root = os.path.join(work, "large")
os.makedirs(root, exist_ok=True)
chunk = text(1 << 20)
for i in range(4):
    with open(os.path.join(root, "big%d.bin" % i), "wb") as f:
        for _ in range(large_mib // 4):
            f.write(chunk if random.random() < 0.5 else os.urandom(1 << 20))
PY
(cd "$WORK/small" && zip -q -r -6 "$WORK/small.zip" .)
(cd "$WORK/large" && zip -q -r -6 "$WORK/large.zip" .)
rm -rf "$WORK/small" "$WORK/large"
python3 - "$WORK/many.zip" "$ENTRIES" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", allowZip64=True) as z:
    for i in range(int(sys.argv[2])):
        z.writestr("dir%04d/entry%07d.txt" % (i // 1000, i), b"")
PY
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

warm() { cat "$1" > /dev/null; }

run_extract() {
    zip=$1
    echo "extract $(basename "$zip") ($(du -m "$zip" | cut -f1) MiB, $(unzip -Z "$zip" | tail -1 | cut -d, -f1))"
    warm "$zip"
    rm -rf "$WORK/o1" "$WORK/o2" "$WORK/o3"
    measure "corvane --extract" "$CORVANE" --extract "$zip" --to "$WORK/o1" --overwrite
    rm -rf "$WORK/o1"
    measure "unzip -q" unzip -q -o "$zip" -d "$WORK/o2"
    rm -rf "$WORK/o2"
    measure "7zz x" 7zz x -y -bd "-o$WORK/o3" "$zip"
    rm -rf "$WORK/o3"
}

run_extract "$WORK/small.zip"
run_extract "$WORK/large.zip"

echo "list many.zip ($ENTRIES entries, $(du -m "$WORK/many.zip" | cut -f1) MiB)"
warm "$WORK/many.zip"
measure "corvane --list" "$CORVANE" --list "$WORK/many.zip"
measure "unzip -l" unzip -l "$WORK/many.zip"
measure "7zz l" 7zz l "$WORK/many.zip"

for zip in "$WORK/small.zip" "$WORK/large.zip"; do
    echo "test $(basename "$zip")"
    warm "$zip"
    measure "corvane --test" "$CORVANE" --test "$zip"
    measure "unzip -t" unzip -tq "$zip"
    measure "7zz t" 7zz t -bd "$zip"
done
