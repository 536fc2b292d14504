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
# BENCH_ONLY=tar, z or gz runs that part alone.
# Each command runs three times on warm caches; the run with the best wall
# time counts, and its CPU time (user + system) is shown beside it.
# `uncompress` may be a script around another decompressor; the .Z line
# also gives the ratio against `compress -d`.
set -eu

BIN=${1:-build/bin}
TAR_MIB=${2:-1024}
STREAM_MIB=${3:-200}
ONLY=${BENCH_ONLY:-}
want() { [ -z "$ONLY" ] || [ "$ONLY" = "$1" ]; }
WORK=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench.XXXXXX")}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

# Our extraction command: the batch program when it is built, else the
# small driver that uses the archive objects the same way.
# It is written to a small script so that it can be timed like the tools.
if [ -x "$BIN/corvane" ]; then
    printf '#!/bin/sh\nexec "%s" --extract "$1" --to "$2" --overwrite >/dev/null\n' "$BIN/corvane" > "$WORK/ours"
    WHO="corvane --extract"
else
    printf '#!/bin/sh\nexec "%s" "$1" "$2"\n' "$BIN/tar_gz_z_extract" > "$WORK/ours"
    WHO="tar_gz_z_extract"
fi
chmod +x "$WORK/ours"

. "$(dirname "$0")/bench_lib.sh"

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
ratio() { echo "scale=3; $1 / $2" | bc -l; }
# line NAME TOOL_TIMES OUR_TIMES : wall and CPU figures and their ratios.
line() {
    echo "  $1: wall $(wall "$2")s vs ours $(wall "$3")s, ratio $(ratio "$(wall "$3")" "$(wall "$2")");" \
         "cpu $(cpu "$2")s vs ours $(cpu "$3")s, ratio $(ratio "$(cpu "$3")" "$(cpu "$2")")"
}

# 1. tar
if want tar; then
    make_tree "$WORK/tree" "$TAR_MIB"
    tar -cf "$WORK/mixed.tar" -C "$WORK/tree" .
    rm -rf "$WORK/tree"
    t_tool=$(best_of sh -c "rm -rf '$WORK/x1' && mkdir '$WORK/x1' && tar -xf '$WORK/mixed.tar' -C '$WORK/x1'")
    t_ours=$(best_of sh -c "rm -rf '$WORK/x2' && mkdir '$WORK/x2' && '$WORK/ours' '$WORK/mixed.tar' '$WORK/x2'")
    diff -r "$WORK/x1" "$WORK/x2" >/dev/null && same=identical || same=DIFFERENT
    echo "tar ${TAR_MIB} MiB (target <= 1.1; trees $same)"
    line "tar -xf" "$t_tool" "$t_ours"
    rm -rf "$WORK/x1" "$WORK/x2" "$WORK/mixed.tar"
fi

if want z || want gz; then
    make_stream "$WORK/stream.bin" "$STREAM_MIB"
    want z && compress -c "$WORK/stream.bin" > "$WORK/stream.bin.Z"
    want gz && tar -cf - -C "$WORK" stream.bin | gzip -6 > "$WORK/stream.tar.gz"
    rm -f "$WORK/stream.bin"
fi

# 2. .Z
if want z; then
    t_tool=$(best_of sh -c "uncompress -c '$WORK/stream.bin.Z' > '$WORK/u.bin'")
    t_nc=$(best_of sh -c "compress -d -c '$WORK/stream.bin.Z' > '$WORK/u.bin'")
    t_ours=$(best_of sh -c "rm -rf '$WORK/z' && '$WORK/ours' '$WORK/stream.bin.Z' '$WORK/z'")
    cmp -s "$WORK/u.bin" "$WORK/z/stream.bin" && same=identical || same=DIFFERENT
    echo ".Z ${STREAM_MIB} MiB (target <= 1.0; output $same; uncompress is $(file -b "$(command -v uncompress)" | cut -d, -f1))"
    line "uncompress" "$t_tool" "$t_ours"
    line "compress -d" "$t_nc" "$t_ours"
    rm -rf "$WORK/u.bin" "$WORK/z"
fi

# 3. .tar.gz item
if want gz; then
    t_tool=$(best_of sh -c "gzip -dc '$WORK/stream.tar.gz' > '$WORK/g.tar'")
    t_ours=$(best_of sh -c "rm -rf '$WORK/g' && '$WORK/ours' '$WORK/stream.tar.gz' '$WORK/g'")
    cmp -s "$WORK/g.tar" "$WORK/g/stream.tar" && same=identical || same=DIFFERENT
    echo ".tar.gz ${STREAM_MIB} MiB (target <= 1.1; output $same)"
    line "gzip -dc" "$t_tool" "$t_ours"
fi
