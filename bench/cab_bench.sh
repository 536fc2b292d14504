#!/usr/bin/env bash
# Cab throughput: creating a cabinet of about 200 MiB of mixed files with
# Corvane (the batch program, MSZIP at level 3: one folder, and level 2:
# a new folder every 200 KiB) against gcab -c -z, and extracting it with
# Corvane against cabextract.  Every run reports wall time, CPU time
# (user + sys) and output size; the extracted trees are compared with the
# source, so a fast but wrong run does not count.
#
#   bench/cab_bench.sh [BUILD_DIR]
#
# Environment:
#   DATA      folder with the data (made when missing, kept afterwards);
#             default: a temporary folder removed at the end
#   TOTAL_MB  size of the data in MiB (default 200)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
CORVANE="$BUILD/bin/corvane"
TOTAL_MB="${TOTAL_MB:-200}"

[ -x "$CORVANE" ] || { echo "corvane not found in $BUILD/bin (build it first)" >&2; exit 1; }
for t in gcab cabextract python3; do command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }; done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time" >&2; exit 1; }

WORK="$(mktemp -d -t cab-bench-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
if [ -z "${DATA:-}" ]; then DATA="$WORK/data"; fi
mkdir -p "$DATA"

# Generated data: a quarter in many small text files (source-like lines),
# the rest in large files mixing text, records, random runs (incompressible)
# and repetitive binary structures.
python3 - "$DATA" "$TOTAL_MB" <<'EOF'
import os, random, sys
data, total = sys.argv[1], int(sys.argv[2]) << 20
if os.path.exists(os.path.join(data, '.complete')): sys.exit(0)
rnd = random.Random(17)
words = [w.encode() for w in ('static const int value return struct buffer length offset folder cabinet '
                              'block header table entry index size name data stream read write open '
                              'close error result count first last next previous').split()]
def text(n):
    out, size = [], 0
    while size < n:
        line = b'    ' * rnd.randrange(4) + b' '.join(rnd.choice(words) for _ in range(rnd.randrange(3, 12)))
        line += b';\n' if rnd.random() < 0.7 else b' {\n'
        out.append(line); size += len(line)
    return b''.join(out)[:n]
def records(n):
    out, size, j = [], 0, 0
    while size < n:
        line = b'%08d,%s,%d,%.4f\n' % (j, rnd.choice(words), rnd.randrange(100000), rnd.random())
        out.append(line); size += len(line); j += 1
    return b''.join(out)[:n]
def structured(n):
    rec = bytes(rnd.randrange(256) for _ in range(64))
    return b''.join(rec[:32] + rnd.randrange(1 << 32).to_bytes(4, 'little') + rec[36:]
                    for _ in range(n // 64 + 1))[:n]
small_total, written, i = total // 4, 0, 0
while written < small_total:
    d = os.path.join(data, 'small', 'd%02d' % (i % 40))
    os.makedirs(d, exist_ok=True)
    n = min(int(rnd.expovariate(1 / 12000)) + 50, 300000)
    with open(os.path.join(d, 'f%05d.txt' % i), 'wb') as f: f.write(text(n))
    written += n; i += 1
big = os.path.join(data, 'large')
os.makedirs(big, exist_ok=True)
per = (total - written) // 6
for k in range(6):
    with open(os.path.join(big, 'part%d.dat' % k), 'wb') as f:
        done = 0
        while done < per:
            kind, n = rnd.random(), min(1 << 20, per - done)
            chunk = text(n) if kind < 0.35 else records(n) if kind < 0.6 else \
                os.urandom(n) if kind < 0.8 else structured(n)
            f.write(chunk); done += n
open(os.path.join(data, '.complete'), 'w').close()
EOF

results="$WORK/results.txt"
: > "$results"
printf '%-22s %9s %9s %14s\n' run wall_s cpu_s bytes
run() {  # label output command...
    local label="$1" out="$2"; shift 2
    /usr/bin/time -o "$WORK/t" -f '%e %U %S' "$@" > /dev/null 2> "$WORK/err" || { cat "$WORK/err" >&2; return 1; }
    read -r wall user sys < "$WORK/t"
    local size
    size=$(du -sb "$out" | cut -f1)
    printf '%-22s %9s %9.2f %14d\n' "$label" "$wall" "$(awk "BEGIN{print $user + $sys}")" "$size" | tee -a "$results"
}

cd "$DATA"
find . -type f ! -name .complete -exec cat {} + > /dev/null  # warm the page cache
find . -type f ! -name .complete | sed 's|^\./||' | sort > "$WORK/list"
echo "data: $(wc -l < "$WORK/list") files, $(du -sb --exclude=.complete . | cut -f1) bytes"

for lvl in 3 2; do
    run "corvane add level $lvl" "$WORK/c$lvl.cab" \
        "$CORVANE" --add "$WORK/c$lvl.cab" --level "$lvl" --paths relative --base "$DATA" --recurse --subfolders \
        "$DATA/small" "$DATA/large"
done
# gcab stores the names as given: relative ones, from the data folder.
run "gcab -c -z" "$WORK/g.cab" xargs -a "$WORK/list" -d '\n' gcab -c -z "$WORK/g.cab"

same() { diff -r -x .complete "$DATA" "$1" > /dev/null || { echo "$2: extracted tree differs" >&2; exit 1; }; }
run "corvane extract" "$WORK/xc" "$CORVANE" --extract "$WORK/c3.cab" --to "$WORK/xc"
same "$WORK/xc" "corvane extract"
run "cabextract" "$WORK/xe" cabextract -q -d "$WORK/xe" "$WORK/c3.cab"
same "$WORK/xe" "cabextract"
rm -rf "$WORK/xc" "$WORK/xe"
run "corvane extract gcab's" "$WORK/xc" "$CORVANE" --extract "$WORK/g.cab" --to "$WORK/xc"
same "$WORK/xc" "corvane extract of gcab's cabinet"
run "cabextract gcab's" "$WORK/xe" cabextract -q -d "$WORK/xe" "$WORK/g.cab"
rm -rf "$WORK/xc" "$WORK/xe"

python3 - "$results" <<'EOF'
import sys
rows = {}
for line in open(sys.argv[1]):
    f = line.split()
    rows[' '.join(f[:-3])] = (float(f[-3]), float(f[-2]), int(f[-1]))
print()
g = rows['gcab -c -z']
for lvl in ('3', '2'):
    c = rows['corvane add level ' + lvl]
    print('create level %s vs gcab -c -z: %5.2fx faster (wall)  %5.2fx less CPU  size %+.2f%%'
          % (lvl, g[0] / c[0], g[1] / max(c[1], 0.01), 100.0 * (c[2] - g[2]) / g[2]))
for mine, peer in (('corvane extract', 'cabextract'), ("corvane extract gcab's", "cabextract gcab's")):
    c, p = rows[mine], rows[peer]
    print('%-22s vs %-18s %5.2fx faster (wall)  %5.2fx less CPU' % (mine, peer, p[0] / c[0], p[1] / max(c[1], 0.01)))
EOF
echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
