#!/usr/bin/env bash
# Installs the Debian packages Quillon needs to build, test and run, when missing.
#   scripts/deps.sh           to build, test and run
#   scripts/deps.sh package   also what scripts/package.sh needs
# While another apt or dpkg holds the package manager, it waits up to
# QUILLON_APT_LOCK_WAIT seconds (600), then stops and says who holds it.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-serialport-dev qt6-svg-dev libxcb1-dev libgl-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils openbox fonts-dejavu-core python3
  at-spi2-core python3-pyatspi dbus
  qt6-translations-l10n
  ser2net picocom tio
  liblua5.4-dev socat lrzsz bash-completion
  libmosquitto-dev mosquitto mosquitto-clients openssl
  dpkg-dev lintian
  tshark
)
if [ "${1:-}" = package ]; then
  PACKAGES+=(dpkg-dev build-essential debhelper file lintian
             desktop-file-utils appstream man-db)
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
# Another apt or dpkg (an unattended upgrade, a second job) may hold the
# package manager's locks: wait for them, but not for ever. apt waits for
# dpkg's lock itself (DPkg::Lock::Timeout) but not for the lists' or the
# archives' lock, so a refusal for a lock is tried again until the time is up.
LOCK_WAIT=${QUILLON_APT_LOCK_WAIT:-600}
deadline=$((SECONDS + LOCK_WAIT))
lock_holder() {
  # Which process holds a lock, as apt names it.
  grep -Eo 'held by process [0-9]+ \([^)]*\)' "$1" | tail -n1
}
run_apt() {
  local log rc said=""
  log=$(mktemp)
  while :; do
    set +e
    $SUDO apt-get -q -o "DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0))" \
      "$@" >"$log" 2>&1
    rc=$?
    set -e
    if [ "$rc" -eq 0 ] || ! grep -Eq 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$log"; then
      cat "$log"
      break
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      cat "$log"
      echo "deps.sh: stopped: the package manager stayed locked for ${LOCK_WAIT} s ($(lock_holder "$log"))." >&2
      echo "deps.sh: run it again once that has finished (QUILLON_APT_LOCK_WAIT sets the wait in seconds)." >&2
      break
    fi
    if [ -z "$said" ]; then
      echo "deps.sh: the package manager is locked ($(lock_holder "$log")); waiting up to ${LOCK_WAIT} s"
      said=1
    fi
    sleep 5
  done
  rm -f "$log"
  return "$rc"
}
run_apt update
run_apt install -y --no-install-recommends "${missing[@]}"
