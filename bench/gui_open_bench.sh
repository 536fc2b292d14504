#!/bin/sh
# Time from starting corvane with a 200,000-entry tar until its list shows.
#
#   bench/gui_open_bench.sh [BUILD_DIR] [ENTRIES]
#
# The program is started on the offscreen platform with CORVANE_BENCH_OPEN=1,
# which makes it print "list shown after N ms" once the list is filled and
# the first frame of the window has been painted, and then quit.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
entries=${2:-200000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 200 folders of 1000 empty files: a tar of headers only.
python3 - "$work/big.tar" "$entries" <<'PY'
import sys, tarfile, io
path, n = sys.argv[1], int(sys.argv[2])
with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as t:
    for i in range(n):
        info = tarfile.TarInfo("dir%03d/file%06d.txt" % (i // 1000, i))
        info.size = 0
        info.mtime = 1700000000
        t.addfile(info, io.BytesIO(b""))
PY
export XDG_CONFIG_HOME="$work/config"
export CORVANE_NO_ASSOCIATE=1
export QT_QPA_PLATFORM=offscreen
mkdir -p "$work/config/Corvane"
# Flat mode: all 200,000 entries in one list.
printf '[View]\nTree=0\n[Welcome]\nShowStartup=0\n' > "$work/config/Corvane/Corvane.conf"
start=$(date +%s%N)
CORVANE_BENCH_OPEN=1 "$build/bin/corvane" "$work/big.tar"
end=$(date +%s%N)
echo "whole run (start, list, quit): $(( (end - start) / 1000000 )) ms for $entries entries"
