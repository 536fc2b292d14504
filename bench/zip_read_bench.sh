#!/bin/sh
# Zip reading: Corvane against unzip and 7zz on the same archives, one run
# each side by side, wall time (s) and peak resident memory (MiB):
#   1. extract a deflated zip of many small files   vs unzip -q, 7zz x   (target: <= fastest)
#   2. extract a deflated zip of a few large files  vs unzip -q, 7zz x   (target: <= fastest)
#   3. list a zip of very many entries               vs unzip -l, 7zz l   (target: <= fastest, <= 400 MiB)
#   4. test the archive of 1                         vs unzip -t          (target: <= unzip)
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
CORVANE=$BIN/corvane
[ -x "$CORVANE" ] || { echo "no $CORVANE: build the corvane program first" >&2; exit 2; }
command -v 7zz >/dev/null || { echo "7zz is needed" >&2; exit 2; }

# measure LABEL CMD... : one run; prints "LABEL  seconds  MiB"
measure() {
    label=$1; shift
    /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >/dev/null 2>&1 || true
    read -r secs kib < "$WORK/time"
    printf '  %-22s %8.2f s %8d MiB\n' "$label" "$secs" $((kib / 1024))
}

# ---- data -----------------------------------------------------------------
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
python3 - "$WORK/many.zip" "$ENTRIES" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", allowZip64=True) as z:
    for i in range(int(sys.argv[2])):
        z.writestr("dir%04d/entry%07d.txt" % (i // 1000, i), b"")
PY

run_extract() {
    zip=$1
    echo "extract $(basename "$zip") ($(du -m "$zip" | cut -f1) MiB)"
    rm -rf "$WORK/o1" "$WORK/o2" "$WORK/o3"
    measure "corvane --extract" "$CORVANE" --extract "$zip" --to "$WORK/o1" --overwrite
    measure "unzip -q" unzip -q -o "$zip" -d "$WORK/o2"
    measure "7zz x" 7zz x -y -bd "-o$WORK/o3" "$zip"
    rm -rf "$WORK/o1" "$WORK/o2" "$WORK/o3"
}

run_extract "$WORK/small.zip"
run_extract "$WORK/large.zip"

echo "list many.zip ($ENTRIES entries)"
measure "corvane --list" "$CORVANE" --list "$WORK/many.zip"
measure "unzip -l" unzip -l "$WORK/many.zip"
measure "7zz l" 7zz l "$WORK/many.zip"

echo "test small.zip"
measure "corvane --test" "$CORVANE" --test "$WORK/small.zip"
measure "unzip -t" unzip -tq "$WORK/small.zip"
