#!/usr/bin/env bash
# Zip writer throughput: Corvane's writer at levels 1, 2 and 3 against
# zip -1, -6 and -9 (and 7zz -mx5 / -mx9 for the size ratio) on a set of large
# mixed files and a set of many small text files.  Every run reports wall
# time, CPU time (user + sys) and output size, so figures stay comparable when
# the machine is busy with other work: then compare the CPU times.
#
#   bench/zip_write_large_bench.sh [BUILD_DIR]
#
# Environment:
#   DATA         folder with the data (made when missing, kept afterwards);
#                default: a temporary folder removed at the end
#   SETS         which sets to run: "large small" (default), "large" or "small"
#   LARGE_MB     total size of the large files in MiB (default 1024)
#   SMALL_FILES  number of small files (default 20000, about 10 KiB each)
#   SEVENZIP=0   skip the 7zz runs (they are slow at -mx9)
#   THREADS      worker threads for Corvane's writer (default: all cores)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
BIN="$BUILD/bin"
SETS="${SETS:-large small}"
LARGE_MB="${LARGE_MB:-1024}"
SMALL_FILES="${SMALL_FILES:-20000}"

[ -f "$BIN/libwyutil.so" ] || { echo "libwyutil.so not found in $BIN (build the wyutil target first)" >&2; exit 1; }
for t in zip python3 g++; do command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }; done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time" >&2; exit 1; }
HAVE7Z=0
if [ "${SEVENZIP:-1}" != 0 ] && command -v 7zz >/dev/null; then HAVE7Z=1; fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zipw-large-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
if [ -z "${DATA:-}" ]; then DATA="$WORK/data"; fi
mkdir -p "$DATA"

cat > "$WORK/driver.cpp" <<'EOF'
#include <cstdio>
#include <cstdlib>
#include "engines/zipwriter/zip_writer.h"
static int Quiet(int, int type, const char* text) {
    if (type == 22 || type == 23) std::fprintf(stderr, "message %d: %s\n", type, text);
    return 0;
}
int main(int argc, char** argv) {
    if (argc < 4) return 2;  // ARCHIVE LEVEL FOLDER
    ZipSetCallback(Quiet);
    ZipSetArchive(argv[1]);
    ZipSetOverwrite(11);
    ZipSetRecurse(1);
    ZipSetPathMode(1);
    ZipSetBaseFolder(argv[3]);
    ZipSetLevel(std::atoi(argv[2]));
    ZipSetOption29(1); ZipSetOption26(1); ZipSetOption28(1); ZipSetOption21(1);
    ZipSetAttributeMask(39);
    if (const char* t = std::getenv("THREADS")) ZipSetThreads(std::atoi(t));
    ZipSetFiles(argv[3]);
    return ZipRun();
}
EOF
g++ -std=c++20 -O2 -I"$ROOT" "$WORK/driver.cpp" -L"$BIN" -lwyutil -Wl,-rpath,"$BIN" -o "$WORK/driver"

# Large files: text-like runs (system headers), binary-like runs (shared
# libraries), already compressed runs and generated records, 1 MiB or less
# each.  Small files: slices of the headers with an exponential size spread.
python3 - "$DATA" "$SETS" "$LARGE_MB" "$SMALL_FILES" <<'EOF'
import glob, os, random, sys, zlib
data, sets, large_mb, nsmall = sys.argv[1], sys.argv[2].split(), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(7)
def load(pattern, limit, cap):
    out = []
    for p in sorted(glob.glob(pattern, recursive=True))[:limit]:
        try:
            with open(p, 'rb') as f: out.append(f.read(cap))
        except OSError: pass
    return b''.join(out)
text = load('/usr/include/**/*.h', 6000, 1 << 20)
if len(text) < (8 << 20): text = (text or b'int x;\n') * ((8 << 20) // max(len(text), 1) + 1)
binary = load('/usr/lib/x86_64-linux-gnu/*.so*', 200, 4 << 20) or os.urandom(16 << 20)
if len(binary) < (8 << 20): binary = binary + os.urandom(8 << 20)
def piece(src, n):
    s = rnd.randrange(0, max(1, len(src) - n)); return src[s:s + n]
large = os.path.join(data, 'large')
if 'large' in sets and not os.path.isdir(large):
    os.makedirs(large)
    per = (large_mb << 20) // 4
    for k in range(4):
        with open(os.path.join(large, 'big%d.dat' % k), 'wb') as f:
            written = 0
            while written < per:
                kind = rnd.random()
                if kind < 0.45: chunk = piece(text, 1 << 20)
                elif kind < 0.70: chunk = piece(binary, 1 << 20)
                elif kind < 0.85: chunk = zlib.compress(piece(text, 3 << 20), 9)[:1 << 19]
                else:
                    chunk = b''.join(b'%08d,%s,%d,%.3f\n' % (j, rnd.choice([b'alpha', b'beta', b'gamma']),
                                     rnd.randrange(1000), rnd.random()) for j in range(15000))
                chunk = chunk[:per - written]
                f.write(chunk); written += len(chunk)
small = os.path.join(data, 'small')
if 'small' in sets and not os.path.isdir(small):
    for i in range(nsmall):
        d = os.path.join(small, 'd%03d' % (i % 200), 's%02d' % (i % 7))
        os.makedirs(d, exist_ok=True)
        size = min(int(rnd.expovariate(1 / 10240)) + 100, 400000)
        with open(os.path.join(d, 'f%05d.%s' % (i, rnd.choice(['c', 'h', 'txt', 'md']))), 'wb') as f:
            f.write(piece(text, size))
EOF

results="$WORK/results.txt"
printf '%-6s %-16s %9s %9s %9s %14s\n' set run wall_s user_s sys_s bytes
run() {  # label archive command...
    local label="$1" out="$2"; shift 2
    rm -f "$out"
    /usr/bin/time -o "$WORK/t" -f '%e %U %S' "$@" > /dev/null 2>"$WORK/err" || { cat "$WORK/err" >&2; return 1; }
    read -r wall user sys < "$WORK/t"
    printf '%-6s %-16s %9s %9s %9s %14d\n' "$set" "$label" "$wall" "$user" "$sys" "$(stat -c %s "$out")" | tee -a "$results"
}

for set in $SETS; do
    src="$DATA/$set"
    find "$src" -type f -exec cat {} + > /dev/null  # warm the page cache
    cd "$src"
    for lvl in 1 2 3; do
        run "corvane $lvl" "$WORK/c$lvl.zip" "$WORK/driver" "$WORK/c$lvl.zip" "$lvl" "$src"
        case $lvl in
            1) run "zip -1" "$WORK/z.zip" zip -q -r -1 "$WORK/z.zip" . ;;
            2) run "zip -6" "$WORK/z.zip" zip -q -r -6 "$WORK/z.zip" .
               [ $HAVE7Z = 0 ] || run "7zz -mx5" "$WORK/s.zip" 7zz a -tzip -mx5 -bd "$WORK/s.zip" . ;;
            3) run "zip -9" "$WORK/z.zip" zip -q -r -9 "$WORK/z.zip" .
               [ $HAVE7Z = 0 ] || run "7zz -mx9" "$WORK/s.zip" 7zz a -tzip -mx9 -bd "$WORK/s.zip" . ;;
        esac
        unzip -tq "$WORK/c$lvl.zip" > /dev/null || { echo "corvane level $lvl: archive does not test clean" >&2; exit 1; }
        rm -f "$WORK"/*.zip
    done
    cd "$WORK"
done

# Ratios per level: wall and CPU time of zip over Corvane's, size of Corvane's over the peer's.
python3 - "$results" <<'EOF'
import sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    rows[(f[0], ' '.join(f[1:-4]))] = (float(f[-4]), float(f[-3]) + float(f[-2]), int(f[-1]))
print()
for (s, label), (wall, cpu, size) in sorted(rows.items()):
    if not label.startswith('corvane'): continue
    lvl = label.split()[1]
    peers = {'1': ['zip -1'], '2': ['zip -6', '7zz -mx5'], '3': ['zip -9', '7zz -mx9']}[lvl]
    for p in peers:
        if (s, p) not in rows: continue
        pw, pc, ps = rows[(s, p)]
        print('%-6s level %s vs %-9s  %5.2fx faster (wall)  %5.2fx less CPU  size %+.2f%%'
              % (s, lvl, p, pw / wall, pc / cpu, 100.0 * (size - ps) / ps))
EOF
echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
