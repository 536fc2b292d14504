#!/usr/bin/env bash
# Zip writer benchmark: the corvane program's --add against zip and 7zz on
# two data sets, one run each side by side (wall time, CPU time user+sys,
# peak memory, output size; zip runs with -D, without folder entries, as
# corvane stores none).  Deleting from a big archive has its own script,
# bench/zip_delete_bench.sh.
#
#   bench/zip_write_bench.sh [BUILD_DIR]
#
# Environment:
#   SMALL_FILES  number of small files (default 20000, about 10 KiB each)
#   LARGE_MB     total size of the large files in MiB (default 1024)
#   SETS         data sets to run (default "small large")
#   LEVELS       corvane levels to compare (default "1 2 3"; 7zz -mx9 on the
#                large set takes a quarter of an hour on two cores)
#   KEEP=1       keep the generated data (its folder is printed)
#
# The data is generated into a temporary folder that is removed at the end.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
CORVANE="$(cd "$BUILD" && pwd)/bin/corvane"
SMALL_FILES="${SMALL_FILES:-20000}"
LARGE_MB="${LARGE_MB:-1024}"
SETS="${SETS:-small large}"
LEVELS="${LEVELS:-1 2 3}"

[ -x "$CORVANE" ] || { echo "$CORVANE not found (build the corvane target first)" >&2; exit 1; }
for t in zip unzip 7zz python3 bc; do command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }; done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zipw-bench-XXXXXX")"
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$WORK"' EXIT; else echo "data kept in $WORK"; fi
export XDG_CONFIG_HOME="$WORK/config"

echo "generating data: $SMALL_FILES small files, $LARGE_MB MiB of large files ..."
python3 - "$WORK" "$SMALL_FILES" "$LARGE_MB" <<'EOF'
import os, random, sys, glob
work, nsmall, large_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(1)
# Source-like text: slices of the system's C and C++ headers.
corpus = []
for path in sorted(glob.glob('/usr/include/**/*.h', recursive=True))[:4000]:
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
echo "small: $(du -sm "$WORK/small" | cut -f1) MiB; large: $(du -sm "$WORK/large" | cut -f1) MiB"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
find "$WORK/small" "$WORK/large" -type f -exec cat {} + > /dev/null  # warm the page cache

size_of() { stat -c %s "$1"; }
results="$WORK/results.txt"
: > "$results"

# run LABEL ARCHIVE COMMAND... : one run from the data folder; prints wall s,
# CPU s (user+sys), peak MiB and the archive's size.
run() {
    rm -f "$2"
    timed "$@"
}
# timed: the same without removing the archive first.
timed() {
    local label="$1" out="$2"; shift 2
    local status=0
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time" "$@" > /dev/null 2> "$WORK/stderr" || status=$?
    local secs user sys kib
    # The last line: a killed command has a note above it.
    read -r secs user sys kib < <(tail -n 1 "$WORK/time")
    local note=""
    [ "$status" = 0 ] || note="  exit $status: $(head -c 200 "$WORK/stderr" | tr '\n' ' ')"
    [ -f "$out" ] && unzip -tqq "$out" > /dev/null 2>&1 || note="$note  (unzip -t failed)"
    printf '%-6s %-20s %8.2f s wall %8.2f s cpu %6d MiB %14d bytes%s\n' "$set" "$label" "$secs" \
        "$(echo "$user + $sys" | bc -l)" $((kib / 1024)) "$(size_of "$out" 2>/dev/null || echo 0)" "$note" |
        tee -a "$results"
}

for set in $SETS; do
    src="$WORK/$set"
    cd "$src"
    for lvl in $LEVELS; do
        run "corvane --level $lvl" "$WORK/c$lvl.zip" \
            "$CORVANE" --add "$WORK/c$lvl.zip" --level "$lvl" --subfolders --base "$src" "$src"
        case $lvl in
            1) run "zip -1" "$WORK/z1.zip" zip -q -r -D -1 "$WORK/z1.zip" . ;;
            2) run "zip -6" "$WORK/z6.zip" zip -q -r -D -6 "$WORK/z6.zip" .
               run "7zz -mx5" "$WORK/s5.zip" 7zz a -tzip -mx5 -bd "$WORK/s5.zip" . ;;
            3) run "zip -9" "$WORK/z9.zip" zip -q -r -D -9 "$WORK/z9.zip" .
               run "7zz -mx9" "$WORK/s9.zip" 7zz a -tzip -mx9 -bd "$WORK/s9.zip" . ;;
        esac
    done
    cd "$WORK"
    rm -f "$WORK"/*.zip
done
echo
echo "threads: $(nproc); small: $SMALL_FILES files; large: $LARGE_MB MiB"
