#!/bin/sh
# Starts corvane with an archive on a virtual X display and saves a PNG of
# its main window.
#
#   scripts/screenshot.sh [BUILD_DIR] [ARCHIVE] [OUT.png]
#
# BUILD_DIR defaults to build, ARCHIVE to a small zip made on the spot (a tar
# when zip is not installed), OUT to corvane-window.png.  Needs xvfb-run,
# xdotool and ImageMagick's import.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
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
if [ -n "\$win" ]; then import -window "\$win" "$out"; else import -window root "$out"; fi
kill \$pid 2>/dev/null || true
wait \$pid 2>/dev/null || true
INNER
chmod +x "$work/run.sh"
xvfb-run -a -s "-screen 0 1024x700x24" "$work/run.sh"
echo "saved $out"
