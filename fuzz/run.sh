#!/usr/bin/env bash
# Runs fuzz targets with libFuzzer (see fuzz/README.md).
#
#   fuzz/run.sh [-t SECONDS | -r RUNS] [-j PARALLEL] NAME... | all
#
# Builds build-fuzz (clang, -DCORVANE_FUZZ=ON) when needed, seeds each
# target's corpus (build-fuzz/corpus/NAME) from the shared fixtures, the
# saved reproducers and small archives made with the real tools, and runs
# the targets PARALLEL at a time (default 1).  Crashes, leaks, time-outs and
# out-of-memory inputs are written to build-fuzz/crashes/NAME/; copy the
# ones you fixed into fuzz/regressions/NAME/ so the test suite keeps them.
# The last line of each target's log (build-fuzz/logs/NAME.log) gives the
# executions and the coverage reached.  Exit status 1 when a target failed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD="${FUZZ_BUILD:-$ROOT/build-fuzz}"
FIXTURES="${CORVANE_FIXTURES:-$ROOT/../shared/fixtures}"
LIMIT=(-max_total_time=60)
PARALLEL=1
while getopts "t:r:j:" opt; do
  case "$opt" in
    t) LIMIT=(-max_total_time="$OPTARG") ;;
    r) LIMIT=(-runs="$OPTARG" -seed=1) ;;  # a fixed count runs the same way every time
    j) PARALLEL="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
ALL=(zip tar tgz gz compress cab rar ace arj lzh ha sevenzip txz iso cpio parameters profile sfx)
if [ "$#" -eq 0 ] || [ "$1" = "all" ]; then set -- "${ALL[@]}"; fi

if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_FUZZ=ON >/dev/null
fi
cmake --build "$BUILD" --target $(printf 'fuzz_%s ' "$@") >/dev/null

# Fixture folders and a small archive made by a real tool, per target.
fixtures_of() {
  case "$1" in
    zip|sfx) echo zip ;; tar|tgz|gz) echo tar ;; compress) echo z ;;
    cab|rar|ace|arj|lzh|ha) echo "$1" ;; *) echo "" ;;
  esac
}
make_seeds() {
  local name="$1" dir="$2" src
  src="$(mktemp -d)"
  mkdir -p "$src/d/e"
  printf 'hello hello hello\n' > "$src/d/a.txt"
  seq 1 700 > "$src/d/e/b.bin"   # the same every time: runs with a seed repeat
  ln -s a.txt "$src/d/link"
  find "$src/d" -exec touch -h -d @1600000000 {} +
  ( cd "$src"
    case "$name" in
      zip|sfx) zip -qry "$dir/seed.zip" d; zip -q -P pw "$dir/seed-crypt.zip" d/a.txt
        if [ "$name" = zip ] && command -v 7zz >/dev/null; then
          # the methods only the core library's engine reads
          7zz a -tzip -bd -mm=PPMd:o=4:mem=1m "$dir/seed-ppmd.zip" d/a.txt d/e/b.bin >/dev/null
          7zz a -tzip -bd -mm=BZip2 "$dir/seed-bzip2.zip" d/e/b.bin >/dev/null
        fi ;;
      tar) tar -cf "$dir/seed.tar" d; tar --format=posix -cf "$dir/seed-pax.tar" d ;;
      tgz) tar -czf "$dir/seed.tgz" d ;;
      gz) gzip -c d/a.txt > "$dir/seed.gz" ;;
      compress) compress -c d/a.txt > "$dir/seed.Z" 2>/dev/null || true ;;
      cab) command -v gcab >/dev/null && gcab -cz "$dir/seed.cab" d/a.txt d/e/b.bin ;;
      lzh) command -v jlha >/dev/null && jlha cq "$dir/seed.lzh" d/a.txt >/dev/null 2>&1 || true ;;
      arj) command -v arj >/dev/null && arj a -y "$dir/seed.arj" d/a.txt >/dev/null 2>&1 || true ;;
      sevenzip) 7zz a -bd "$dir/seed.7z" d >/dev/null; 7zz a -bd -mx=1 -mf=BCJ "$dir/seed-bcj.7z" d/a.txt >/dev/null ;;
      txz) tar -cJf "$dir/seed.tar.xz" d; tar --zstd -cf "$dir/seed.tar.zst" d ;;
      iso) genisoimage -quiet -J -R -o "$dir/seed.iso" d ;;
      cpio) find d | cpio -o -H newc --quiet > "$dir/seed.cpio" ;;
      profile) printf '[ST]\nPromptDel=1\n[View]\nColumns=a b c\n' > "$dir/seed.conf" ;;
    esac ) || true
  rm -rf "$src"
}

run_one() {
  local name="$1" corpus="$BUILD/corpus/$1" crashes="$BUILD/crashes/$1" log="$BUILD/logs/$1.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  local fx; fx="$(fixtures_of "$name")"
  if [ -n "$fx" ] && [ -d "$FIXTURES/$fx" ]; then
    find "$FIXTURES/$fx" -type f -size -2M -exec cp -n {} "$corpus/" \; 2>/dev/null || true
  fi
  cp -n "$ROOT/fuzz/regressions/$name"/* "$corpus/" 2>/dev/null || true
  make_seeds "$name" "$corpus"
  local dict=()
  [ -f "$ROOT/fuzz/dicts/$name.dict" ] && dict=(-dict="$ROOT/fuzz/dicts/$name.dict")
  local rc=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  # -malloc_limit_mb above -rss_limit_mb: libarchive reserves its read-ahead
  # buffer at the size a header claims (a cpio name length of 3 GiB in a
  # 2 KiB file) and fails cleanly when the data is not there; the pages are
  # never touched, so only resident memory is a fault.
  "$BUILD/bin/fuzz_$name" "$corpus" "${dict[@]}" "${LIMIT[@]}" -rss_limit_mb=2048 -malloc_limit_mb=8192 -timeout=30 \
      -max_len=262144 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$crashes/" >"$log" 2>&1 || rc=$?
  local stats; stats="$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 || true)"
  echo "$name: exit $rc; ${stats:-no stats}"
  return $rc
}

failed=0
pids=()
for name in "$@"; do
  run_one "$name" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$PARALLEL" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed
