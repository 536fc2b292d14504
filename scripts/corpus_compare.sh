#!/usr/bin/env bash
# Extracts every archive given (files, or folders searched for archives) with
# corvane and with the reference tool for its type, and compares the two
# trees: names, kinds (file, folder, link), link targets and contents.  A
# quick way to try a build against archives found on a machine, e.g. the
# package cache or a download folder:
#
#   scripts/corpus_compare.sh [-b BUILD_DIR] [-m] [-l LIMIT] PATH...
#     -m        compare permission bits of files too
#     -l LIMIT  stop after LIMIT archives
#
# One line per archive: "same", "DIFFERS" (with the first differences), or
# "both failed" / "ours failed" / "peer failed" with the exit codes.  Exit
# status 1 when any archive differed or only one side failed.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build
MODES=0
LIMIT=0
while getopts b:ml: opt; do
    case $opt in
    b) BUILD=$(cd "$OPTARG" && pwd) ;;
    m) MODES=1 ;;
    l) LIMIT=$OPTARG ;;
    *) sed -n '2,/^set -uo/p' "$0" | sed '$d'; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { sed -n '2,/^set -uo/p' "$0" | sed '$d'; exit 2; }
CORVANE=$BUILD/bin/corvane
[ -x "$CORVANE" ] || { echo "no $CORVANE: build the corvane program first" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvane-corpus.XXXXXX")
trap 'chmod -R u+rwx "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME="$WORK/config"

# The reference command for one archive, run inside the destination folder;
# nothing for a type without one.
peer_of() {
    local a=$1 lower
    lower=$(basename "$a" | tr '[:upper:]' '[:lower:]')
    case $lower in
    *.tar | *.tgz | *.tar.gz | *.tar.bz2 | *.tbz2 | *.tar.xz | *.txz | *.tar.zst | *.tar.lz4 | *.tar.lz | *.tar.lzma)
        echo "tar -xf" ;;
    *.zip | *.jar | *.whl | *.egg | *.apk | *.odt | *.ods | *.docx | *.xlsx | *.epub) echo "unzip -qq -o" ;;
    *.7z) echo "7zz x -y -bso0 -bsp0" ;;
    *.cab) echo "cabextract -q" ;;
    *.deb | *.a | *.ar | *.iso | *.cpio) echo "bsdtar -xf" ;;
    *.gz) echo "single gzip" ;;
    *.bz2) echo "single bzip2" ;;
    *.xz) echo "single xz" ;;
    *.zst) echo "single zstd" ;;
    *.z) echo "single uncompress" ;;
    *.rar) echo "unrar-free-or-unar" ;;
    *.arj) echo "arj x -y" ;;
    *.lzh | *.lha) echo "lhasa xq" ;;
    esac
}

run_peer() {
    local a=$1 dest=$2 peer=$3 base
    base=$(basename "$a")
    mkdir -p "$dest"
    case $peer in
    single\ *)
        # One compressed file: its content under the name without the suffix.
        local tool=${peer#single }
        (cd "$dest" && $tool -dc <"$a" >"${base%.*}") ;;
    unrar-free-or-unar) (cd "$dest" && unar -q -f -D "$a" >/dev/null) ;;
    *) (cd "$dest" && $peer "$a" >/dev/null 2>&1) ;;
    esac
}

# "KIND [MODE] PATH [-> TARGET]" for every name below a folder, sorted.
shape() {
    (cd "$1" && find . -mindepth 1 -printf '%y %m %P -> %l\n') |
        if [ $MODES = 1 ]; then cat; else awk '{ $2 = ""; print }'; fi |
        # Folders' modes differ between tools for reasons of their own.
        sed -E 's/^d [0-7]* /d /' | LC_ALL=C sort
}

status=0
count=0
while IFS= read -r -d '' a; do
    peer=$(peer_of "$a")
    [ -n "$peer" ] || continue
    count=$((count + 1))
    [ "$LIMIT" -gt 0 ] && [ "$count" -gt "$LIMIT" ] && break
    rm -rf "$WORK/ours" "$WORK/peer"
    mkdir -p "$WORK/ours"
    "$CORVANE" --extract "$a" --to "$WORK/ours" --overwrite >/dev/null 2>"$WORK/ours.err"
    ours=$?
    run_peer "$a" "$WORK/peer" "$peer" 2>"$WORK/peer.err"
    theirs=$?
    if [ $ours != 0 ] || [ $theirs != 0 ]; then
        if [ $ours != 0 ] && [ $theirs != 0 ]; then
            echo "both failed ($ours/$theirs): $a"
        else
            echo "$([ $ours != 0 ] && echo ours || echo peer) failed ($ours/$theirs): $a: $(head -c 200 "$WORK/$([ $ours != 0 ] && echo ours || echo peer).err" | tr '\n' ' ')"
            status=1
        fi
        continue
    fi
    if diff <(shape "$WORK/ours") <(shape "$WORK/peer") >"$WORK/diff" &&
        diff -rq --no-dereference "$WORK/ours" "$WORK/peer" >>"$WORK/diff" 2>&1; then
        echo "same: $a"
    else
        echo "DIFFERS: $a"
        head -n 6 "$WORK/diff" | sed 's/^/    /'
        status=1
    fi
done < <(for p in "$@"; do
    if [ -d "$p" ]; then find "$(cd "$p" && pwd)" -type f -print0; else printf '%s\0' "$(cd "$(dirname "$p")" && pwd)/$(basename "$p")"; fi
done)
exit $status
