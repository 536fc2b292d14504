#!/bin/sh
# Frame times of the window with a long list: opens a zip of ENTRIES files
# (default 200,000, all in the root folder, of 14 types, with sizes and
# dates that differ) in the real main window and pages, drags, sorts and
# filters through it, first as a flat details list, then in folder mode as
# large icons, small icons, list and details (bench/list_scroll_bench.cpp
# says what each row times).
#
#   bench/list_scroll_bench.sh [-b BUILD_DIR] [-n ENTRIES] [-x] [-- OPTIONS...]
#     -x  on a virtual X server (xvfb-run) instead of the offscreen platform
#     OPTIONS go to the program: --pages N, --drag N, --only LIST, --csv
#
# Smooth means the worst frame well below 16 ms.  The wall times suffer on a
# busy machine; the CPU columns (the window thread's own time) much less.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
entries=200000
x11=0
while getopts b:n:x opt; do
    case $opt in
    b) build=$(cd "$OPTARG" && pwd) ;;
    n) entries=$OPTARG ;;
    x) x11=1 ;;
    *) sed -n '2,/^set -eu/p' "$0" | sed '$d'; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ "${1:-}" = "--" ] && shift
prog=$build/bin/list_scroll_bench
[ -x "$prog" ] || { echo "no $prog: configure with -DCORVANE_BENCH=ON and build list_scroll_bench" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/flat.zip" "$entries" <<'PY'
import sys, time, zipfile
path, n = sys.argv[1], int(sys.argv[2])
exts = ['txt', 'c', 'h', 'png', 'pdf', 'html', 'mp3', 'odt', 'tar.gz', 'exe', '', 'json', 'cpp', 'jpg']
zero = bytes(70000)
with zipfile.ZipFile(path, 'w', compression=zipfile.ZIP_DEFLATED, compresslevel=1, allowZip64=True) as z:
    for i in range(n):
        ext = exts[i % len(exts)]
        name = 'item-%06d-%s' % (i, 'x' * (i % 23))
        if ext:
            name += '.' + ext
        info = zipfile.ZipInfo(name, date_time=time.gmtime(1500000000 + i * 3117)[:6])
        info.compress_type = zipfile.ZIP_DEFLATED
        size = (i * 7919) % 70000 if i % 5 else (i * 13) % 300
        z.writestr(info, zero[:size])
PY
export XDG_CONFIG_HOME="$work/config"
export CORVANE_NO_ASSOCIATE=1
mkdir -p "$work/config/Corvane"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$x11" = 1 ]; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" "$prog" "$work/flat.zip" "$@"
else
    QT_QPA_PLATFORM=offscreen "$prog" "$work/flat.zip" "$@"
fi
echo "machine: load after $(cut -d' ' -f1-3 /proc/loadavg)"
