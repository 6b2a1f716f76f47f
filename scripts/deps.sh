#!/usr/bin/env bash
# Installs the Debian packages Quillon needs to build, test and run, when missing.
#   scripts/deps.sh           to build, test and run
#   scripts/deps.sh package   also what scripts/package.sh needs
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-serialport-dev qt6-svg-dev libxcb1-dev libgl-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils fonts-dejavu-core python3
  qt6-translations-l10n
  ser2net picocom tio
  liblua5.4-dev socat lrzsz
  tshark
)
if [ "${1:-}" = package ]; then
  PACKAGES+=(dpkg-dev file lintian desktop-file-utils appstream man-db)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
