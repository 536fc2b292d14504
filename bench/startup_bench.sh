#!/bin/sh
# Start-up cost of batch commands on small files: whole processes of
# Corvane against the peer tools on the same file, alternating runs.
#   corvane --help
#   corvane --list small.zip        vs  unzip -l small.zip
#   corvane --test small.zip        vs  unzip -tq small.zip
#   corvane --test small.zst        vs  zstd -qt small.zst
#   corvane --test small.tar.zst    vs  zstd -qdc small.tar.zst | tar -t (one shell)
#
# usage: startup_bench.sh [BUILD_BIN_DIR] [RUNS]
#   BUILD_BIN_DIR  folder with corvane (default: build/bin)
#   RUNS           runs of each command (default 200)
# Prints the median wall and CPU (user + system) times in milliseconds and
# the median of the run-by-run ratios; on a shared machine the CPU ratio is
# the steadier figure.
set -eu

BIN=${1:-build/bin}
RUNS=${2:-200}
CORVANE=$BIN/corvane
[ -x "$CORVANE" ] || { echo "no $CORVANE" >&2; exit 2; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvane-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

mkdir "$WORK/src"
for i in 1 2 3 4 5; do head -c 3000 /dev/urandom | base64 > "$WORK/src/f$i.txt"; done
(cd "$WORK/src" && zip -q ../small.zip ./*.txt)
zstd -q "$WORK/src/f1.txt" -o "$WORK/small.zst"
tar -cf - -C "$WORK/src" . | zstd -q -o "$WORK/small.tar.zst"

python3 - "$CORVANE" "$WORK" "$RUNS" <<'PY'
import os, statistics, subprocess, sys, time
corvane, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
def z(name): return os.path.join(work, name)
rows = [
    ("--help",              [corvane, "--help"], None),
    ("--list zip",          [corvane, "--list", z("small.zip")], ["unzip", "-l", z("small.zip")]),
    ("--test zip",          [corvane, "--test", z("small.zip")], ["unzip", "-tq", z("small.zip")]),
    ("--test zst",          [corvane, "--test", z("small.zst")], ["zstd", "-qt", z("small.zst")]),
    ("--test tar.zst",      [corvane, "--test", z("small.tar.zst")],
                            ["sh", "-c", 'zstd -qdc "$0" | tar -t >/dev/null', z("small.tar.zst")]),
]
def once(cmd):
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(cmd))
    return wall * 1000, (ru.ru_utime + ru.ru_stime) * 1000
def med(xs): return statistics.median(xs)
print(f"{'job':16} {'wall':>7} {'peer':>7} {'ratio':>6}   {'cpu':>7} {'peer':>7} {'ratio':>6}   (ms, medians of {runs})")
for name, ours, peer in rows:
    a, b = [], []
    for _ in range(runs):
        a.append(once(ours))
        if peer: b.append(once(peer))
    if not peer:
        print(f"{name:16} {med([w for w, _ in a]):7.2f} {'-':>7} {'-':>6}   {med([c for _, c in a]):7.2f} {'-':>7} {'-':>6}")
        continue
    rw = med([x[0] / y[0] for x, y in zip(a, b)])
    rc = med([x[1] / y[1] for x, y in zip(a, b) if y[1] > 0] or [float("nan")])
    print(f"{name:16} {med([w for w, _ in a]):7.2f} {med([w for w, _ in b]):7.2f} {rw:6.2f}   "
          f"{med([c for _, c in a]):7.2f} {med([c for _, c in b]):7.2f} {rc:6.2f}")
PY
