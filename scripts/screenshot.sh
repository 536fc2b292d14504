#!/bin/sh
# Starts corvane with an archive on a virtual X display and saves a PNG of
# its main window.
#
#   scripts/screenshot.sh [BUILD_DIR] [ARCHIVE] [OUT.png]
#
# BUILD_DIR defaults to build, ARCHIVE to a small zip made on the spot (a tar
# when zip is not installed), OUT to corvane-window.png.  With SHOT_FILTER
# set, the list is switched to flat mode and filtered by that text first.  Needs xvfb-run,
# xdotool and ImageMagick's import.
#   scripts/screenshot.sh --all [BUILD_DIR] [OUT_DIR]
#
# --all saves a set into OUT_DIR (default screenshots): the main window with
# a large archive (window-large.png) and with its name filter in use
# (window-filter.png), the compression wizard's Items page, both wizards'
# result pages (the extraction one also with skipped files), the
# self-extractor wizard's folder page and the Settings dialog; the dialogs are
# pictured by their test programs, which save them when CORVANE_SHOTS is set.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--all" ]; then
    build=${2:-"$here/build"}
    outdir=${3:-screenshots}
    mkdir -p "$outdir"
    outdir=$(cd "$outdir" && pwd)
    big=$(mktemp -d)
    trap 'rm -rf "$big"' EXIT
    # About 3000 entries in nested folders, with long and short names of
    # many types.
    for d in $(seq 1 12); do
        dir="$big/tree/project-$d/src/module-with-a-longer-name-$d"
        mkdir -p "$dir" "$big/tree/project-$d/docs"
        for f in $(seq 1 120); do
            printf 'entry %s %s\n' "$d" "$f" > "$dir/source-file-number-$f.c"
            head -c $((f * 37)) /dev/zero > "$big/tree/project-$d/docs/page-$f.html"
        done
        for e in png pdf txt odt mp3 tar.gz; do
            head -c $((d * 1000)) /dev/zero > "$big/tree/project-$d/sample.$e"
        done
    done
    for f in $(seq 1 40); do head -c $((f * 100)) /dev/zero > "$big/tree/top-level-file-$f.txt"; done
    (cd "$big/tree" && zip -q -r "$big/large.zip" .)
    "$0" "$build" "$big/large.zip" "$outdir/window-large.png"
    SHOT_FILTER='page-1*' "$0" "$build" "$big/large.zip" "$outdir/window-filter.png"
    shots() {
        CORVANE_SHOTS="$outdir" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x700x24" "$@" >/dev/null
    }
    shots "$build/bin/comp_wizard_test" --gtest_filter='*TickedFolder*'
    shots "$build/bin/ext_wizard_test" --gtest_filter='*WindowCommandExtracts*:*SkippedEntries*'
    shots "$build/bin/gui_settings_test" --gtest_filter='*ClickStyle*'
    shots "$build/bin/sfx_wizard_test" --gtest_filter='*OnlyTheOpenedPages*'
    ls "$outdir"
    exit 0
fi
build=${1:-"$here/build"}
archive=${2:-}
out=${3:-corvane-window.png}
case "$out" in /*) ;; *) out="$(pwd)/$out" ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "$archive" ]; then
    mkdir -p "$work/sample/docs/guide" "$work/sample/src"
    printf 'Corvane sample\n' > "$work/sample/README"
    head -c 70000 /dev/zero > "$work/sample/docs/manual.pdf"
    head -c 3000 /dev/zero > "$work/sample/docs/guide/index.html"
    head -c 1200 /dev/zero > "$work/sample/src/main.c"
    head -c 800 /dev/zero > "$work/sample/src/main.h"
    head -c 40000 /dev/zero > "$work/sample/photo.png"
    head -c 9000 /dev/zero > "$work/sample/notes.txt"
    if command -v zip >/dev/null 2>&1; then
        (cd "$work/sample" && zip -q -r "$work/sample.zip" README docs src photo.png notes.txt)
        archive="$work/sample.zip"
    else
        (cd "$work/sample" && tar cf "$work/sample.tar" README docs src photo.png notes.txt)
        archive="$work/sample.tar"
    fi
fi

cat > "$work/run.sh" <<INNER
#!/bin/sh
export XDG_CONFIG_HOME="$work/config"
export CORVANE_NO_ASSOCIATE=1
mkdir -p "$work/config/Corvane"
printf '[Window]\nfMaximized=0\nleft=0\ntop=0\nwidth=800\nheight=500\n[Welcome]\nShowStartup=0\n' > "$work/config/Corvane/Corvane.conf"
"$build/bin/corvane" "$archive" &
pid=\$!
win=""
for i in \$(seq 1 100); do
    win=\$(xdotool search --sync --onlyvisible --name 'Corvane' 2>/dev/null | head -n 1) && [ -n "\$win" ] && break
    sleep 0.1
done
sleep 1.5
if [ -n "\$win" ] && [ -n "${SHOT_FILTER:-}" ]; then
    # Flat mode, then the filter field through its shortcut.
    xdotool windowfocus "\$win" 2>/dev/null || true
    xdotool key alt+v; sleep 0.3; xdotool key f; sleep 0.8
    xdotool key ctrl+f; sleep 0.3
    xdotool type --delay 40 '${SHOT_FILTER:-}'; sleep 0.8
fi
if [ -n "\$win" ]; then import -window "\$win" "$out"; else import -window root "$out"; fi
kill \$pid 2>/dev/null || true
wait \$pid 2>/dev/null || true
INNER
chmod +x "$work/run.sh"
xvfb-run -a -s "-screen 0 1024x700x24" "$work/run.sh"
echo "saved $out"
