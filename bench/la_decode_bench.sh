#!/bin/sh
# Wall-time ratios of Corvane's decoding of xz, zstd and bzip2 against the
# single-threaded command-line tools on the same file (target <= 1.0):
#   1. extracting the item of a single compressed file   vs  xz -dc -T1 / zstd -dc / bzip2 -dc > file
#   2. testing a compressed tar (decode all, checks)      vs  xz -t -T1 / zstd -t / bzip2 -t
#   3. extracting a compressed tar                         vs  xz -dc -T1 / zstd -dc / bzip2 -dc | tar -x
#      (every batch command lists first, and the listing of a compressed
#      tar decodes it whole: the extraction after it decodes it again)
#
# usage: la_decode_bench.sh [BUILD_BIN_DIR] [MIB]
#   BUILD_BIN_DIR  folder with corvane (default: build/bin)
#   MIB            size of the uncompressed data (default 200)
# Work files go to $BENCH_DIR (default: a new folder under $TMPDIR or /tmp).
# Each command runs three times on warm caches; the run with the best wall
# time counts, and its CPU time (user + system) is shown beside it: on a
# machine shared with other work the CPU ratio is the steadier figure.
# --test lists first, as every batch command does; a listing that decoded
# the whole compressed tar without a fault stands for the test, so the
# stream is decoded once.
set -eu

BIN=${1:-build/bin}
MIB=${2:-200}
WORK=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench.XXXXXX")}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
CORVANE=$BIN/corvane
[ -x "$CORVANE" ] || { echo "no $CORVANE" >&2; exit 2; }

. "$(dirname "$0")/bench_lib.sh"
line() {
    printf '%-6s %-20s %7s %7s %6s   %7s %7s %6s\n' "$1" "$2" "$(wall "$3")" "$(wall "$4")" \
        "$(ratio "$(wall "$3")" "$(wall "$4")")" "$(cpu "$3")" "$(cpu "$4")" "$(ratio "$(cpu "$3")" "$(cpu "$4")")"
}

# Half text that compresses well, half bytes that hardly do: a source
# tarball's mix.
python3 - "$WORK/data.bin" "$MIB" <<'PY'
import os, random, sys
path, mib = sys.argv[1], int(sys.argv[2])
random.seed(1)
words = [b"archive", b"folder", b"entry", b"header", b"block", b"stream", b"data", b"name"]
with open(path, "wb") as f:
    for i in range(mib):
        if i % 2:
            f.write(os.urandom(1 << 20))
        else:
            line = b" ".join(random.choice(words) for _ in range(12)) + b"\n"
            f.write((line * ((1 << 20) // len(line) + 1))[: 1 << 20])
PY
mkdir -p "$WORK/tree"
mv "$WORK/data.bin" "$WORK/tree/"
tar -cf "$WORK/data.tar" -C "$WORK/tree" data.bin
cp "$WORK/tree/data.bin" "$WORK/data"

printf '%-6s %-20s %7s %7s %6s   %7s %7s %6s\n' kind job wall wall-tool ratio cpu cpu-tool ratio
for kind in xz zstd bzip2; do
    case $kind in
    xz)    ext=xz;  comp="xz -T1 -6 -c";  dec="xz -dc -T1";  tst="xz -t -T1" ;;
    zstd)  ext=zst; comp="zstd -q -3 -c"; dec="zstd -qdc";   tst="zstd -qt" ;;
    bzip2) ext=bz2; comp="bzip2 -9 -c";   dec="bzip2 -dc";   tst="bzip2 -t" ;;
    esac
    $comp "$WORK/data" > "$WORK/data.$ext"
    $comp "$WORK/data.tar" > "$WORK/data.tar.$ext"

    rm -rf "$WORK/out"; mkdir -p "$WORK/out"
    ours=$(best_of sh -c "'$CORVANE' --extract '$WORK/data.$ext' --to '$WORK/out' --overwrite >/dev/null")
    cmp -s "$WORK/out/data" "$WORK/data" || { echo "$kind: extracted data differs" >&2; exit 1; }
    tool=$(best_of sh -c "$dec '$WORK/data.$ext' > '$WORK/out/tool'")
    line "$kind" "extract single file" "$ours" "$tool"

    ours=$(best_of sh -c "'$CORVANE' --test '$WORK/data.tar.$ext' >/dev/null")
    tool=$(best_of sh -c "$tst '$WORK/data.tar.$ext'")
    line "$kind" "list + test tar" "$ours" "$tool"

    rm -rf "$WORK/out" "$WORK/outtool"; mkdir -p "$WORK/out" "$WORK/outtool"
    ours=$(best_of sh -c "'$CORVANE' --extract '$WORK/data.tar.$ext' --to '$WORK/out' --overwrite >/dev/null")
    cmp -s "$WORK/out/data.bin" "$WORK/data" || { echo "$kind: extracted tar differs" >&2; exit 1; }
    tool=$(best_of sh -c "$dec '$WORK/data.tar.$ext' | tar -xf - -C '$WORK/outtool'")
    line "$kind" "list + extract tar" "$ours" "$tool"
done
