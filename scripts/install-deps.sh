#!/usr/bin/env bash
# Installs the Debian 12 packages listed in scripts/debian-packages.txt, but
# only when one of them is missing (so a second run of run.sh/test.sh is quick).
set -euo pipefail
cd "$(dirname "$0")"

read -r -a PACKAGES <<< "$(sed 's/#.*//' debian-packages.txt | tr '\n' ' ')"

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
