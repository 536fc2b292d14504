#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Corvane
# need, but only when one of them is missing (so a second run is quick).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev zlib1g-dev libdeflate-dev libarchive-dev libmspack-dev
  libgtest-dev libgmock-dev libbenchmark-dev libnautilus-extension-dev libglib2.0-dev
  fonts-dejavu-core xdg-utils xvfb xauth xdotool imagemagick
  zip unzip 7zip libarchive-tools arj lhasa jlha-utils ncompress gcab cabextract unar unace
  tar gzip file tmux hyperfine
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
echo "Installing: ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
