#!/usr/bin/env bash
# Builds Corvane (installing missing Debian packages first) and starts it.
# Arguments are passed to corvane: ./run.sh archive.zip, ./run.sh --list archive.tar
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BENCH=OFF >/dev/null
cmake --build build
exec build/bin/corvane "$@"
