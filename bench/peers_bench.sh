#!/usr/bin/env bash
# Corvane against the fastest peer on every task where speed was found
# wanting, side by side on the same data.  For each task the two commands
# run in alternating pairs (ours first in odd pairs, the peer first in even
# ones); each pair gives one ratio ours/peer, and the table shows the
# median of those ratios with their min and max, the median wall times,
# the peak resident memory of each side and the ratio of CPU times (user +
# system; steadier than wall time on a busy machine), all from
# /usr/bin/time.  Below 1 means Corvane is faster.  Outputs are checked: extracted trees with
# diff -r, created archives with the peers' own test commands.
#
#   bench/peers_bench.sh [-b BUILD_DIR] [-s SCALE] [-n PAIRS] [-r ROWS]
#     -s SCALE  percent of the full sizes (default 100: 1,000,000 list
#               entries, 20,000 files / 200 MiB, 70,000 tiny files, 1 GiB);
#               -s 5 runs in a minute or two
#     -n PAIRS  pairs of runs per task (default 5)
#     -r ROWS   comma-separated subset of: list,tarx,targz,zipx,tiny,large,cab,window
# Work files go to $BENCH_DIR (default: a new folder under $TMPDIR or /tmp).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build
SCALE=100
PAIRS=5
ROWS=list,tarx,targz,zipx,tiny,large,cab,window
while getopts b:s:n:r: opt; do
    case $opt in
    b) BUILD=$(cd "$OPTARG" && pwd) ;;
    s) SCALE=$OPTARG ;;
    n) PAIRS=$OPTARG ;;
    r) ROWS=$OPTARG ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 2 ;;
    esac
done
CORVANE=$BUILD/bin/corvane
[ -x "$CORVANE" ] || { echo "no $CORVANE: build the corvane program first" >&2; exit 2; }
for t in zipinfo zip unzip bsdtar tar pigz gzip gcab cabextract python3; do
    command -v "$t" >/dev/null || { echo "$t is needed" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 2; }
want() { case ",$ROWS," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
scaled() { python3 -c "import sys; print(max(int(sys.argv[1]) * int(sys.argv[2]) // 100, int(sys.argv[3])))" "$1" "$SCALE" "$2"; }

WORK=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/corvane-peers.XXXXXX")}
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME="$WORK/config"
RESULTS=$WORK/results
: > "$RESULTS"

# timed LABEL CMD... : one run; appends "LABEL wall_s peak_kib cpu_s" to the
# results (CPU = user + system, children included).
timed() {
    local label=$1; shift
    if ! /usr/bin/time -f '%e %M %U %S' -o "$WORK/time" "$@" >/dev/null 2>"$WORK/stderr"; then
        echo "$label failed: $(head -c 300 "$WORK/stderr")" >&2
        exit 1
    fi
    echo "$label $(tail -n 1 "$WORK/time" | awk '{ print $1, $2, $3 + $4 }')" >> "$RESULTS"
}

# pairs ROW PREP OURS_CMD PEER_CMD : PREP (a shell function, may be :) runs
# before every single run, outside the timing.
pairs() {
    local row=$1 prep=$2 ours=$3 peer=$4 i
    for ((i = 1; i <= PAIRS; i++)); do
        if ((i % 2)); then
            $prep; timed "$row:ours:$i" $ours
            $prep; timed "$row:peer:$i" $peer
        else
            $prep; timed "$row:peer:$i" $peer
            $prep; timed "$row:ours:$i" $ours
        fi
    done
}

# Writes small shell drivers so every command is one argv.
driver() { local name=$1; shift; printf '#!/bin/sh\n%s\n' "$*" > "$WORK/$name"; chmod +x "$WORK/$name"; }

LIST_N=$(scaled 1000000 1000)
FILES_N=$(scaled 20000 200)
TINY_N=$(scaled 70000 700)
BIG_MIB=$(scaled 1024 16)
WINDOW_N=$(scaled 200000 2000)
echo "scale $SCALE%: list $LIST_N entries, $FILES_N files, $TINY_N tiny files, $BIG_MIB MiB; $PAIRS pairs"
echo "machine: $(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- data -------------------------------------------------------------------
python3 - "$WORK" "$FILES_N" "$TINY_N" "$BIG_MIB" <<'PY'
import os, random, sys
work, files, tiny, big_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(19)
words = [w.encode() for w in ('archive folder entry header block stream data name static const '
                              'value return struct buffer length offset table index size').split()]
def text(n):
    out, size = [], 0
    while size < n:
        line = b' '.join(rnd.choice(words) for _ in range(rnd.randrange(3, 12))) + b'\n'
        out.append(line); size += len(line)
    return b''.join(out)[:n]
para = text(1 << 16)
def mixed(n):
    # about 60 % text-like (compresses 3-4 times), 40 % random
    if rnd.random() < 0.6:
        k = rnd.randrange(0, len(para) - 1)
        return (para[k:] + para)[:n] if n < len(para) else (para * (n // len(para) + 1))[:n]
    return rnd.randbytes(n)
# 20,000 files of about 10 KiB in 100 folders
for i in range(files):
    d = os.path.join(work, 'files', 'd%03d' % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 'f%05d.dat' % i), 'wb') as f:
        f.write(mixed(rnd.randrange(2048, 18432)))
# 70,000 tiny files (about 120 bytes) in 700 folders, two levels deep
for i in range(tiny):
    d = os.path.join(work, 'tiny', 'a%02d' % (i % 7), 'b%03d' % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 't%05d.txt' % i), 'wb') as f:
        f.write(text(rnd.randrange(40, 200)))
# 4 large files, 1 MiB pieces of text or random
os.makedirs(os.path.join(work, 'big'), exist_ok=True)
chunk = text(1 << 20)
for i in range(4):
    with open(os.path.join(work, 'big', 'big%d.bin' % i), 'wb') as f:
        for _ in range(max(big_mib // 4, 1)):
            f.write(chunk if rnd.random() < 0.6 else rnd.randbytes(1 << 20))
PY

ours_extract() { "$CORVANE" --extract "$1" --to "$2" --overwrite; }
clean_out() { rm -rf "$WORK/out"; mkdir -p "$WORK/out"; }
check_tree() {  # check_tree SOURCE LABEL: the last extraction must equal SOURCE
    diff -r "$1" "$WORK/out" > /dev/null || { echo "$2: extracted tree differs" >&2; exit 1; }
}

if want list; then
    python3 - "$WORK/many.zip" "$LIST_N" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', allowZip64=True) as z:
    for i in range(int(sys.argv[2])):
        z.writestr('dir%04d/entry%07d.txt' % (i // 1000, i), b'')
PY
    cat "$WORK/many.zip" > /dev/null
    driver list_ours "exec '$CORVANE' --list '$WORK/many.zip' > /dev/null"
    driver list_peer "exec zipinfo -1 '$WORK/many.zip' > /dev/null"
    pairs list : "$WORK/list_ours" "$WORK/list_peer"
fi

if want tarx; then
    tar -cf "$WORK/files.tar" -C "$WORK/files" .
    driver tarx_ours "exec '$CORVANE' --extract '$WORK/files.tar' --to '$WORK/out' --overwrite"
    driver tarx_peer "exec tar -xf '$WORK/files.tar' -C '$WORK/out'"
    pairs tarx clean_out "$WORK/tarx_ours" "$WORK/tarx_peer"
    "$WORK/tarx_ours" > /dev/null; check_tree "$WORK/files" "tar extraction"; clean_out
fi

if want targz; then
    driver targz_ours "cd '$WORK/big' && exec '$CORVANE' --add '$WORK/ours.tar.gz' --level 2 --paths relative --base . --recurse ."
    driver targz_peer "tar -cf - -C '$WORK/big' . | pigz -6 -p 1 > '$WORK/peer.tar.gz'"
    rm_targz() { rm -f "$WORK/ours.tar.gz" "$WORK/peer.tar.gz"; }
    pairs targz rm_targz "$WORK/targz_ours" "$WORK/targz_peer"
    rm_targz; "$WORK/targz_peer"; "$WORK/targz_ours" > /dev/null
    gzip -t "$WORK/ours.tar.gz" || { echo ".tar.gz: gzip -t refuses ours" >&2; exit 1; }
    clean_out; tar -xzf "$WORK/ours.tar.gz" -C "$WORK/out"; check_tree "$WORK/big" ".tar.gz"; clean_out
    echo "targz:size $(stat -c %s "$WORK/ours.tar.gz") $(stat -c %s "$WORK/peer.tar.gz")" >> "$RESULTS"
fi

zip_rows() {  # zip_rows ROW SOURCE PEER_KIND
    local row=$1 src=$2 kind=$3
    (cd "$WORK/$src" && zip -q -r -6 "$WORK/$src.zip" .)
    cat "$WORK/$src.zip" > /dev/null
    driver "${row}_ours" "exec '$CORVANE' --extract '$WORK/$src.zip' --to '$WORK/out' --overwrite"
    if [ "$kind" = unzip ]; then
        driver "${row}_peer" "exec unzip -q -o '$WORK/$src.zip' -d '$WORK/out'"
    else
        driver "${row}_peer" "exec bsdtar -xf '$WORK/$src.zip' -C '$WORK/out'"
    fi
    pairs "$row" clean_out "$WORK/${row}_ours" "$WORK/${row}_peer"
    "$WORK/${row}_ours" > /dev/null; check_tree "$WORK/$src" "$row"; clean_out
    if [ "$kind" = bsdtar ]; then  # the copy floor: cp -r of the same tree
        driver "${row}_cp" "exec cp -r '$WORK/$src/.' '$WORK/out/'"
        local i
        for ((i = 1; i <= PAIRS; i++)); do
            clean_out; timed "${row}cp:peer:$i" "$WORK/${row}_cp"
            clean_out; timed "${row}cp:ours:$i" "$WORK/${row}_ours"
        done
        clean_out
    fi
}
want zipx && zip_rows zipx files bsdtar
want tiny && zip_rows tiny tiny unzip
want large && zip_rows large big bsdtar

if want cab; then
    (cd "$WORK/files" && find . -type f | sed 's|^\./||' | sort > "$WORK/cab.list")
    driver cab_ours "cd '$WORK/files' && exec '$CORVANE' --add '$WORK/ours.cab' --level 2 --paths relative --base . --recurse ."
    # One gcab run for all the files: with xargs' default buffer the list
    # would be split over several runs, each overwriting the last cab.
    driver cab_peer "cd '$WORK/files' && exec xargs -s 2000000 -x -a '$WORK/cab.list' -d '\\n' gcab -c -z '$WORK/peer.cab'"
    rm_cab() { rm -f "$WORK/ours.cab" "$WORK/peer.cab"; }
    pairs cab rm_cab "$WORK/cab_ours" "$WORK/cab_peer"
    rm_cab; "$WORK/cab_ours" > /dev/null; "$WORK/cab_peer" > /dev/null
    cabextract -q -t "$WORK/ours.cab" > /dev/null || { echo "cab: cabextract -t refuses ours" >&2; exit 1; }
    clean_out; cabextract -q -d "$WORK/out" "$WORK/ours.cab"; check_tree "$WORK/files" "cab"; clean_out
    echo "cab:size $(stat -c %s "$WORK/ours.cab") $(stat -c %s "$WORK/peer.cab")" >> "$RESULTS"
fi

if want window; then
    # No peer: the time from start until the list of a WINDOW_N-entry tar
    # shows, as the program itself reports it (CORVANE_BENCH_OPEN).
    python3 - "$WORK/window.tar" "$WINDOW_N" <<'PY'
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:
    for i in range(int(sys.argv[2])):
        info = tarfile.TarInfo('dir%03d/file%06d.txt' % (i // 1000, i))
        info.mtime = 1700000000
        t.addfile(info, io.BytesIO(b''))
PY
    mkdir -p "$XDG_CONFIG_HOME/Corvane"
    printf '[View]\nTree=0\n[Welcome]\nShowStartup=0\n' > "$XDG_CONFIG_HOME/Corvane/Corvane.conf"
    for ((i = 1; i <= PAIRS; i++)); do
        ms=$(CORVANE_NO_ASSOCIATE=1 QT_QPA_PLATFORM=offscreen CORVANE_BENCH_OPEN=1 \
             /usr/bin/time -f '%M' -o "$WORK/time" "$CORVANE" "$WORK/window.tar" 2>/dev/null |
             sed -n 's/.*list shown after \([0-9]*\) ms.*/\1/p')
        echo "window:ours:$i $(echo "scale=3; ${ms:-0} / 1000" | bc) $(tail -n 1 "$WORK/time") 0" >> "$RESULTS"
    done
fi

echo "machine: load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$RESULTS" <<'PY'
import statistics, sys
runs, sizes = {}, {}
for line in open(sys.argv[1]):
    key, *vals = line.split()
    if key.endswith(':size'):
        sizes[key[:-5]] = (int(vals[0]), int(vals[1])); continue
    row, side, i = key.split(':')
    runs.setdefault(row, {}).setdefault(int(i), {})[side] = (float(vals[0]), int(vals[1]) / 1024, float(vals[2]))
names = {
    'list': ('--list 1M-entry zip', 'zipinfo -1', '<= 1.0, <= 120 MiB'),
    'tarx': ('extract tar 20k files', 'tar -xf', '<= 0.9'),
    'targz': ('create .tar.gz 1 GiB', 'tar|pigz -6 -p1', '<= 0.9, size <= peer'),
    'zipx': ('extract zip 20k files', 'bsdtar -xf', '<= 0.8'),
    'zipxcp': ('  same, copy floor', 'cp -r', '<= 1.8'),
    'tiny': ('extract zip 70k tiny', 'unzip', '<= 0.8'),
    'large': ('extract zip 4 large', 'bsdtar -xf', '<= 0.9'),
    'largecp': ('  same, copy floor', 'cp -r', '-'),
    'cab': ('create cab, level 2', 'gcab -c -z', '<= 0.7'),
    'window': ('window 200k entries', '-', '<= 0.5 s'),
}
print('%-24s %-16s %8s %8s %24s %14s %18s  %s' % ('task', 'peer', 'ours s', 'peer s', 'ratio median [min-max]',
                                                   'peak MiB o/p', 'CPU ratio [min-max]', 'target'))
for row in names:
    if row not in runs: continue
    r = runs[row]
    ours = [r[i]['ours'][0] for i in sorted(r) if 'ours' in r[i]]
    mem_o = max(r[i]['ours'][1] for i in r if 'ours' in r[i])
    label, peer, target = names[row]
    if all('peer' in r[i] for i in r):
        peers = [r[i]['peer'][0] for i in sorted(r)]
        ratios = [o / p if p > 0 else float('inf') for o, p in zip(ours, peers)]
        mem_p = max(r[i]['peer'][1] for i in r)
        cpu = [r[i]['ours'][2] / r[i]['peer'][2] if r[i]['peer'][2] > 0 else float('inf') for i in sorted(r)]
        print('%-24s %-16s %8.3f %8.3f %9.2f [%5.2f-%5.2f] %6.0f/%-6.0f %6.2f [%4.2f-%4.2f]  %s' % (
            label, peer, statistics.median(ours), statistics.median(peers), statistics.median(ratios),
            min(ratios), max(ratios), mem_o, mem_p, statistics.median(cpu), min(cpu), max(cpu), target))
    else:
        print('%-24s %-16s %8.3f %8s %24s %6.0f/%-6s %18s  %s' % (label, peer, statistics.median(ours), '-',
              '[%.3f-%.3f]' % (min(ours), max(ours)), mem_o, '-', '-', target))
for row, (o, p) in sizes.items():
    print('%-24s size ours %d, peer %d bytes (%.3f)' % (names[row][0], o, p, o / p))
PY
