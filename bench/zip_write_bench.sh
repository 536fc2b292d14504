#!/usr/bin/env bash
# Zip writer benchmark: wall time and size of Corvane's writer against zip and
# 7zz on two data sets, one run each side by side, plus deleting one entry
# from a big archive against a plain cp of that archive.
#
#   bench/zip_write_bench.sh [BUILD_DIR]
#
# Environment:
#   SMALL_FILES  number of small files (default 20000, about 10 KiB each)
#   LARGE_MB     total size of the large files in MiB (default 1024)
#   KEEP=1       keep the generated data (its folder is printed)
#
# The data is generated into a temporary folder that is removed at the end.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
BIN="$BUILD/bin"
SMALL_FILES="${SMALL_FILES:-20000}"
LARGE_MB="${LARGE_MB:-1024}"

[ -f "$BIN/libwyutil.so" ] || { echo "libwyutil.so not found in $BIN (build the wyutil target first)" >&2; exit 1; }
for t in zip 7zz python3 g++; do command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }; done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zipw-bench-XXXXXX")"
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$WORK"' EXIT; else echo "data kept in $WORK"; fi

# A small driver over the writer's option set, as the zip handler drives it.
cat > "$WORK/driver.cpp" <<'EOF'
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "engines/zip_writer.h"
static int Quiet(int, int type, const char* text) {
    if (type == 22 || type == 23) std::fprintf(stderr, "message %d: %s\n", type, text);
    return 0;
}
int main(int argc, char** argv) {
    if (argc < 4) return 2;
    ZipSetCallback(Quiet);
    ZipSetArchive(argv[1]);
    if (!std::strcmp(argv[2], "del")) {
        ZipSetDeleteMode(1);
        ZipSetFiles(argv[3]);
    } else {
        // add LEVEL BASE
        ZipSetOverwrite(11);
        ZipSetRecurse(1);
        ZipSetPathMode(1);
        ZipSetBaseFolder(argv[4]);
        ZipSetLevel(std::atoi(argv[3]));
        ZipSetOption29(1); ZipSetOption26(1); ZipSetOption28(1); ZipSetOption21(1);
        ZipSetAttributeMask(39);
        ZipSetFiles(argv[4]);
    }
    return ZipRun();
}
EOF
g++ -std=c++20 -O2 -I"$ROOT" "$WORK/driver.cpp" -L"$BIN" -lwyutil -Wl,-rpath,"$BIN" -o "$WORK/driver"

echo "generating data: $SMALL_FILES small files, $LARGE_MB MiB of large files ..."
python3 - "$WORK" "$SMALL_FILES" "$LARGE_MB" <<'EOF'
import os, random, sys, glob
work, nsmall, large_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(1)
# Source-like text: slices of the system's C and C++ headers.
corpus = []
for path in glob.glob('/usr/include/**/*.h', recursive=True)[:4000]:
    try:
        with open(path, 'rb') as f: corpus.append(f.read())
    except OSError: pass
blob = b''.join(corpus)
if len(blob) < (8 << 20): blob = blob * ((8 << 20) // max(len(blob), 1) + 1)
small = os.path.join(work, 'small')
for i in range(nsmall):
    d = os.path.join(small, 'd%03d' % (i % 200), 's%02d' % (i % 7))
    os.makedirs(d, exist_ok=True)
    size = min(int(rnd.expovariate(1 / 10240)) + 100, 400000)
    start = rnd.randrange(0, len(blob) - size)
    with open(os.path.join(d, 'f%05d.%s' % (i, rnd.choice(['c', 'h', 'txt', 'md']))), 'wb') as f:
        f.write(blob[start:start + size])
large = os.path.join(work, 'large')
os.makedirs(large, exist_ok=True)
# Mixed compressible data: text runs, random runs and structured records.
per = (large_mb << 20) // 4
for k in range(4):
    with open(os.path.join(large, 'big%d.dat' % k), 'wb') as f:
        written = 0
        while written < per:
            kind = rnd.random()
            if kind < 0.6:
                n = 1 << 20; start = rnd.randrange(0, len(blob) - n); chunk = blob[start:start + n]
            elif kind < 0.8:
                chunk = os.urandom(1 << 19)
            else:
                chunk = b''.join(b'%08d,%s,%d\n' % (j, b'record', rnd.randrange(1000)) for j in range(20000))
            chunk = chunk[:per - written]
            f.write(chunk); written += len(chunk)
EOF
cat -- $(find "$WORK/small" "$WORK/large" -type f) > /dev/null  # warm the page cache

now() { date +%s.%N; }
size_of() { stat -c %s "$1"; }
results="$WORK/results.txt"
: > "$results"

run() {  # label archive command...
    local label="$1" out="$2"; shift 2
    rm -f "$out"
    local t0 t1
    t0=$(now); "$@" > /dev/null 2>&1; t1=$(now)
    printf '%-10s %-26s %8.2f s %14d bytes\n' "$set" "$label" "$(echo "$t1 - $t0" | bc -l)" "$(size_of "$out")" | tee -a "$results"
}

for set in small large; do
    src="$WORK/$set"
    cd "$src"
    for lvl in 1 2 3; do
        run "corvane level $lvl" "$WORK/c$lvl.zip" "$WORK/driver" "$WORK/c$lvl.zip" add "$lvl" "$src"
        case $lvl in
            1) run "zip -1" "$WORK/z1.zip" zip -q -r -1 "$WORK/z1.zip" . ;;
            2) run "zip -6" "$WORK/z6.zip" zip -q -r -6 "$WORK/z6.zip" .
               run "7zz -mx5" "$WORK/s5.zip" 7zz a -tzip -mx5 -bd "$WORK/s5.zip" . ;;
            3) run "zip -9" "$WORK/z9.zip" zip -q -r -9 "$WORK/z9.zip" .
               run "7zz -mx9" "$WORK/s9.zip" 7zz a -tzip -mx9 -bd "$WORK/s9.zip" . ;;
        esac
    done
    cd "$WORK"
    if [ "$set" = large ]; then
        cp "$WORK/c1.zip" "$WORK/del.zip"; sync
        t0=$(now); cp "$WORK/c1.zip" "$WORK/copy.zip"; sync; t1=$(now)
        printf '%-10s %-26s %8.2f s\n' large "cp of the archive + sync" "$(echo "$t1 - $t0" | bc -l)" | tee -a "$results"
        t0=$(now); "$WORK/driver" "$WORK/del.zip" del big2.dat; t1=$(now)
        printf '%-10s %-26s %8.2f s %14d bytes\n' large "corvane delete one entry" "$(echo "$t1 - $t0" | bc -l)" "$(size_of "$WORK/del.zip")" | tee -a "$results"
    fi
    rm -f "$WORK"/*.zip
done
echo
echo "threads: $(nproc); small: $SMALL_FILES files; large: $LARGE_MB MiB"
