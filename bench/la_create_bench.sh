#!/bin/sh
# Wall-time ratios of Corvane creating .tar.zst and .tar.xz against tar
# with the compressors on two threads (target <= 1.0):
#   .tar.zst at --level 1 (zstd level 3)  vs  tar -I 'zstd -T2 -3' -cf
#   .tar.xz  at --level 2 (xz level 6)    vs  tar -I 'xz -T2 -6' -cf
# The last column is CPU / wall of our run: above 1 means both cores worked.
#
# usage: la_create_bench.sh [BUILD_BIN_DIR] [MIB]
#   BUILD_BIN_DIR  folder with corvane (default: build/bin)
#   MIB            size of the data (default 200)
# Work files go to $BENCH_DIR (default: a new folder under $TMPDIR or /tmp).
# Each command runs three times; the run with the best wall time counts,
# with its CPU time (user + system) beside it.
set -eu

BIN=${1:-build/bin}
MIB=${2:-200}
WORK=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench.XXXXXX")}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
CORVANE=$BIN/corvane
[ -x "$CORVANE" ] || { echo "no $CORVANE" >&2; exit 2; }

. "$(dirname "$0")/bench_lib.sh"
# Each attempt writes its archive afresh.
before_each() { rm -f "$WORK"/out.*; }

# Half text that compresses well, half bytes that hardly do, in a few files.
mkdir -p "$WORK/tree"
python3 - "$WORK/tree" "$MIB" <<'PY'
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
random.seed(1)
words = [b"archive", b"folder", b"entry", b"header", b"block", b"stream", b"data", b"name"]
for n in range(4):
    with open(os.path.join(root, "part%d.bin" % n), "wb") as f:
        for i in range(mib // 4):
            if i % 2:
                f.write(os.urandom(1 << 20))
            else:
                line = b" ".join(random.choice(words) for _ in range(12)) + b"\n"
                f.write((line * ((1 << 20) // len(line) + 1))[: 1 << 20])
PY

printf '%-8s %7s %7s %6s   %7s %7s %6s   %8s\n' kind wall wall-tool ratio cpu cpu-tool ratio cpu/wall
for kind in zst xz; do
    case $kind in
    zst) level=1; tool="zstd -T2 -3" ;;
    xz)  level=2; tool="xz -T2 -6" ;;
    esac
    ours=$(best_of sh -c "'$CORVANE' --add '$WORK/out.tar.$kind' --level $level --base '$WORK/tree' --recurse '$WORK/tree/' >/dev/null")
    theirs=$(best_of sh -c "tar -C '$WORK/tree' -I '$tool' -cf '$WORK/out.tar.$kind' .")
    printf '%-8s %7s %7s %6s   %7s %7s %6s   %8s\n' "tar.$kind" "$(wall "$ours")" "$(wall "$theirs")" \
        "$(ratio "$(wall "$ours")" "$(wall "$theirs")")" "$(cpu "$ours")" "$(cpu "$theirs")" \
        "$(ratio "$(cpu "$ours")" "$(cpu "$theirs")")" "$(ratio "$(cpu "$ours")" "$(wall "$ours")")"
done
