#!/bin/sh
# Wall-time ratios of Corvane against the system tools:
#   1. extracting a tar of mixed files        vs  tar -xf        (target <= 1.1)
#   2. decompressing a .Z file                vs  uncompress     (target <= 1.0)
#   3. extracting the item of a .tar.gz       vs  gzip -dc       (target <= 1.1)
#
# usage: tar_gz_z_bench.sh [BUILD_BIN_DIR] [TAR_MIB] [STREAM_MIB]
#   BUILD_BIN_DIR  folder with corvane or tar_gz_z_extract (default: build/bin)
#   TAR_MIB        size of the tar (default 1024); STREAM_MIB of the .Z and .tar.gz (default 200)
# Work files go to $BENCH_DIR (default: a new folder under $TMPDIR or /tmp).
# Each command runs three times on warm caches; the best time counts.
set -eu

BIN=${1:-build/bin}
TAR_MIB=${2:-1024}
STREAM_MIB=${3:-200}
WORK=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench.XXXXXX")}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

# Our extraction command: the batch program when it is built, else the
# small driver that uses the archive objects the same way.
if [ -x "$BIN/corvane" ]; then
    ours() { "$BIN/corvane" --extract "$1" --to "$2" --overwrite >/dev/null; }
    WHO="corvane --extract"
else
    ours() { "$BIN/tar_gz_z_extract" "$1" "$2"; }
    WHO="tar_gz_z_extract"
fi

now() { date +%s.%N; }
# best_of CMD... : the shortest of three runs, in seconds.
best_of() {
    best=""
    for _ in 1 2 3; do
        t0=$(now); "$@"; t1=$(now)
        t=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}

# ---- data -----------------------------------------------------------------
# Mixed files: many small text files, middle-sized binaries, a few big ones.
make_tree() {
    root=$1; mib=$2
    mkdir -p "$root"
    python3 - "$root" "$mib" <<'PY'
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
random.seed(1)
target = mib << 20
words = [b"archive", b"folder", b"entry", b"header", b"block", b"stream", b"data", b"name"]
done = n = 0
while done < target:
    kind = n % 20
    if kind < 14:   size = random.randint(100, 20000)          # small text
    elif kind < 19: size = random.randint(100000, 2000000)     # medium binary
    else:           size = random.randint(20 << 20, 60 << 20)  # big
    size = min(size, target - done)
    d = os.path.join(root, "d%03d" % (n % 97), "s%02d" % (n % 7))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.%s" % (n, "txt" if kind < 14 else "bin")), "wb") as f:
        if kind < 14:
            line = b" ".join(random.choice(words) for _ in range(12)) + b"\n"
            f.write((line * (size // len(line) + 1))[:size])
        else:
            chunk = os.urandom(1 << 20)
            left = size
            while left > 0:
                f.write(chunk[:min(left, len(chunk))]); left -= len(chunk)
    done += size; n += 1
PY
}

# Compressible mixed stream: text with a share of binary.
make_stream() {
    out=$1; mib=$2
    python3 - "$out" "$mib" <<'PY'
import os, random, sys
out, mib = sys.argv[1], int(sys.argv[2])
random.seed(2)
words = [b"archive", b"folder", b"entry", b"header", b"block", b"stream", b"data", b"name", b"%d"]
with open(out, "wb") as f:
    left = mib << 20
    while left > 0:
        if random.random() < 0.1:
            b = os.urandom(65536)
        else:
            b = b"".join(b" ".join(random.choice(words) for _ in range(10)).replace(b"%d", str(random.randint(0, 99999)).encode()) + b"\n" for _ in range(1200))
        b = b[:left]; f.write(b); left -= len(b)
PY
}

echo "work folder: $WORK; ours: $WHO"
make_tree "$WORK/tree" "$TAR_MIB"
tar -cf "$WORK/mixed.tar" -C "$WORK/tree" .
rm -rf "$WORK/tree"
make_stream "$WORK/stream.bin" "$STREAM_MIB"
compress -c "$WORK/stream.bin" > "$WORK/stream.bin.Z"
tar -cf - -C "$WORK" stream.bin | gzip -6 > "$WORK/stream.tar.gz"
rm -f "$WORK/stream.bin"

ratio() { echo "scale=3; $1 / $2" | bc -l; }

# 1. tar
t_tool=$(best_of sh -c "rm -rf '$WORK/x1' && mkdir '$WORK/x1' && tar -xf '$WORK/mixed.tar' -C '$WORK/x1'")
fresh_ours() { rm -rf "$2"; mkdir "$2"; ours "$1" "$2"; }
t_ours=$(best_of fresh_ours "$WORK/mixed.tar" "$WORK/x2")
diff -r "$WORK/x1" "$WORK/x2" >/dev/null && same=identical || same=DIFFERENT
echo "tar ${TAR_MIB} MiB: tar -xf ${t_tool}s, ours ${t_ours}s, ratio $(ratio "$t_ours" "$t_tool") (target <= 1.1; trees $same)"
rm -rf "$WORK/x1" "$WORK/x2"

# 2. .Z
t_tool=$(best_of sh -c "uncompress -c '$WORK/stream.bin.Z' > '$WORK/u.bin'")
t_nc=$(best_of sh -c "compress -d -c '$WORK/stream.bin.Z' > '$WORK/u.bin'")
t_ours=$(best_of ours "$WORK/stream.bin.Z" "$WORK/z")
cmp -s "$WORK/u.bin" "$WORK/z/stream.bin" && same=identical || same=DIFFERENT
echo ".Z ${STREAM_MIB} MiB: uncompress ${t_tool}s, compress -d ${t_nc}s, ours ${t_ours}s, ratio vs uncompress $(ratio "$t_ours" "$t_tool"), vs compress -d $(ratio "$t_ours" "$t_nc") (target <= 1.0; output $same)"
rm -rf "$WORK/u.bin" "$WORK/z"

# 3. .tar.gz item
t_tool=$(best_of sh -c "gzip -dc '$WORK/stream.tar.gz' > '$WORK/g.tar'")
t_ours=$(best_of ours "$WORK/stream.tar.gz" "$WORK/g")
cmp -s "$WORK/g.tar" "$WORK/g/stream.tar" && same=identical || same=DIFFERENT
echo ".tar.gz ${STREAM_MIB} MiB: gzip -dc ${t_tool}s, ours ${t_ours}s, ratio $(ratio "$t_ours" "$t_tool") (target <= 1.1; output $same)"
