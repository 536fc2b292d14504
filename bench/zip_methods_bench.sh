#!/bin/sh
# Zip methods beyond deflate: Corvane extracting a bzip2, an LZMA, a PPMd
# and an AES-256 (deflated) zip of one tree, against `7zz x` on one core (-mmt=1)
# and on every core.  Prints wall and CPU time and the ratios Corvane / 7zz
# on one core, of wall time and of CPU time (target: <= 1.00; on a busy
# machine only the CPU ratio means much).
#
# usage: zip_methods_bench.sh [BUILD_BIN_DIR] [TREE_MIB] [RUNS]
#   BUILD_BIN_DIR  folder with corvane (default: build/bin)
#   TREE_MIB       size of the tree (default 256): text, incompressible data
#                  and many small files
#   RUNS           runs of each command; the fastest counts (default 3)
# Work files go to $BENCH_DIR (default: a new folder under $TMPDIR or /tmp).
set -eu

BIN=${1:-build/bin}
TREE_MIB=${2:-256}
RUNS=${3:-3}
WORK=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/corvane-methodbench.XXXXXX")}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
CORVANE=$(cd "$BIN" && pwd)/corvane
[ -x "$CORVANE" ] || { echo "no $CORVANE: build the corvane program first" >&2; exit 2; }
for t in 7zz python3 bc; do
    command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 2; }
export XDG_CONFIG_HOME="$WORK/config"

# best LABEL CMD... : the fastest of $RUNS runs; sets $best_wall, prints
# wall s and CPU s (user+sys) of that run.
best() {
    label=$1; shift
    best_wall=""
    best_cpu=1
    i=0
    while [ "$i" -lt "$RUNS" ]; do
        rm -rf "$WORK/out"
        status=0
        /usr/bin/time -f "%e %U %S" -o "$WORK/time" "$@" >/dev/null 2>"$WORK/stderr" || status=$?
        if [ "$status" != 0 ]; then
            echo "  $label: exit $status: $(head -c 300 "$WORK/stderr" | tr '\n' ' ')"
            best_wall=0
            return
        fi
        read -r secs user sys < "$WORK/time"
        cpu=$(echo "$user + $sys" | bc -l)
        if [ -z "$best_wall" ] || [ "$(echo "$secs < $best_wall" | bc -l)" = 1 ]; then
            best_wall=$secs
            best_cpu=$cpu
        fi
        i=$((i + 1))
    done
    printf '  %-26s %8.2f s wall %8.2f s cpu\n' "$label" "$best_wall" "$best_cpu"
}

echo "making a $TREE_MIB MiB tree in $WORK ..."
python3 - "$WORK/tree" "$TREE_MIB" <<'PY'
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
random.seed(7)
words = [b"archive ", b"folder ", b"entry ", b"header ", b"block ", b"stream ", b"data ", b"name\n",
         b"compression ", b"method ", b"window "]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += random.choice(words)
    return bytes(out[:n])
os.makedirs(root + "/big", exist_ok=True)
chunk = text(1 << 20)
for i in range(mib // 2):  # half the tree: 1 MiB blocks, two thirds text
    with open(root + "/big/part%03d.bin" % (i // 16), "ab") as f:
        f.write(chunk if i % 3 else os.urandom(1 << 20))
small = (mib // 2) * 1024 // 16  # the other half: 16 KiB files
for i in range(small):
    d = root + "/small/d%03d" % (i // 500)
    os.makedirs(d, exist_ok=True)
    with open(d + "/f%05d.txt" % i, "wb") as f:
        f.write(text(12288) + os.urandom(4096))
PY
for m in BZip2 LZMA PPMd; do
    (cd "$WORK/tree" && 7zz a -tzip -bd -mm=$m "$WORK/$m.zip" . >/dev/null)
done
(cd "$WORK/tree" && 7zz a -tzip -bd -mm=Deflate -mem=AES256 -pbench "$WORK/AES256.zip" . >/dev/null)
rm -rf "$WORK/tree"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); fastest of $RUNS runs"

for m in BZip2 LZMA PPMd AES256; do
    zip="$WORK/$m.zip"
    pw=""
    [ "$m" = AES256 ] && pw=bench
    echo "extract $m.zip ($(du -m "$zip" | cut -f1) MiB)"
    cat "$zip" > /dev/null
    if [ -n "$pw" ]; then
        best "corvane --extract" "$CORVANE" --extract "$zip" --to "$WORK/out" --overwrite --password "$pw"
        ours=$best_wall ours_cpu=$best_cpu
        best "7zz x -mmt=1" 7zz x -y -bd -mmt=1 "-p$pw" "-o$WORK/out" "$zip"
        theirs=$best_wall theirs_cpu=$best_cpu
        best "7zz x (all cores)" 7zz x -y -bd "-p$pw" "-o$WORK/out" "$zip"
    else
        best "corvane --extract" "$CORVANE" --extract "$zip" --to "$WORK/out" --overwrite
        ours=$best_wall ours_cpu=$best_cpu
        best "7zz x -mmt=1" 7zz x -y -bd -mmt=1 "-o$WORK/out" "$zip"
        theirs=$best_wall theirs_cpu=$best_cpu
        best "7zz x (all cores)" 7zz x -y -bd "-o$WORK/out" "$zip"
    fi
    if [ "$(echo "$theirs > 0" | bc -l)" = 1 ]; then
        printf '  ratio corvane / 7zz -mmt=1: %.2f wall, %.2f cpu\n' "$(echo "$ours / $theirs" | bc -l)" \
            "$(echo "$ours_cpu / $theirs_cpu" | bc -l)"
    fi
done
