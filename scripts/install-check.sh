#!/usr/bin/env bash
# install-check.sh [DEB]: installs the package into a fresh Debian 12 chroot
# (made once with debootstrap in out/chroot, kept for the next run) with
# apt-get, as a machine that never built Quillon would, then runs the
# installed program: --version, the manual page, and the headless logger on
# the demo device. Needs root and the Debian archive.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=${1:-$(ls out/package/quillon_*.deb | head -n1)}
root=out/chroot
command -v debootstrap >/dev/null || apt-get install -y -q --no-install-recommends debootstrap
[ -x "$root/usr/bin/apt-get" ] ||
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null

cp "$deb" "$root/tmp/"
name=$(basename "$deb")
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc" || true
trap 'mountpoint -q "$root/proc" && umount "$root/proc"' EXIT

in_root dpkg -r quillon >/dev/null 2>&1 || true
in_root apt-get update -q >/dev/null
in_root apt-get install -y -q --no-install-recommends man-db "/tmp/$name" | tail -n 3
echo "== quillon --version"
in_root quillon --version
echo "== man quillon"
in_root man -P cat quillon | head -n 12
echo "== quillon --headless --demo for 2 s"
in_root quillon --headless --demo --data-dir /tmp/quillon-check --log-text --quit-after 2 | head -n 3
ls "$root/tmp/quillon-check/"
echo "== files"
in_root dpkg -L quillon | grep -E 'bin/|libexec/|\.desktop|metainfo|man1|systemd|icons.*svg'
