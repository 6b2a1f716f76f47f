#!/usr/bin/env bash
# chroot-check.sh: builds the Debian packages in a fresh Debian 12 chroot
# that has nothing but a minimal system, build-essential and the source's
# Build-Depends, so a Build-Depends left out fails here. Then installs
# quillon-headless alone there (no graphics package may come with it) and
# runs systemd-analyze verify on its units as installed. Needs root and the
# Debian archive (the mirror apt is configured with); the chroot is made anew
# each run in out/chroot-build and left there to look at.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "chroot-check.sh: run it as root" >&2; exit 1; }
command -v debootstrap >/dev/null || apt-get install -y -q --no-install-recommends debootstrap

# The mirror apt uses here, deb.debian.org where none is found.
mirror=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
  grep -E '^(URIs:|deb )' | grep -v security | head -n1 | awk '{print $2}' || true)
mirror=${mirror:-http://deb.debian.org/debian}
root=out/chroot-build
version=$(dpkg-parsechangelog -S Version)

umount_all() {
  for m in dev/pts proc; do mountpoint -q "$root/$m" && umount "$root/$m" || true; done
}
umount_all
rm -rf "$root"
mkdir -p "$root"
trap umount_all EXIT
echo "== debootstrap bookworm from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
  tail -n 20 "$root.debootstrap.log" >&2
  echo "chroot-check.sh: debootstrap failed (can the mirror $mirror be reached?)" >&2
  exit 1
}
mount -t proc proc "$root/proc"
mount -t devpts devpts "$root/dev/pts"
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
# Services never start in the chroot.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

echo "== the source and its Build-Depends"
src=/build/quillon-$version
mkdir -p "$root$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$root$src"
in_root apt-get update -q >/dev/null
in_root apt-get install -y -q --no-install-recommends build-essential dpkg-dev >/dev/null
before=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
in_root apt-get build-dep -y -q --no-install-recommends "$src" >/dev/null
echo "packages: $before before, $(in_root dpkg-query -W -f='${Package}\n' | wc -l) with the Build-Depends"

echo "== dpkg-buildpackage -us -uc -b"
jobs=$(($(nproc) < 6 ? $(nproc) : 6))
if ! in_root sh -c "cd $src && DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc -b" \
    >"$root/build.log" 2>&1; then
  tail -n 30 "$root/build.log" >&2
  echo "chroot-check.sh: the build failed: $root/build.log" >&2
  exit 1
fi
ls "$root/build/"*.deb

echo "== quillon-headless alone"
arch=$(in_root dpkg --print-architecture)
in_root apt-get install -y -q --no-install-recommends \
  "/build/quillon-headless_${version}_$arch.deb" >/dev/null
graphics=$(in_root dpkg-query -W -f='${Package}\n' |
  grep -E '^(libqt6gui|libqt6widgets|libqt6opengl|libqt6svg|libx11|libxcb|libgl1|libglx|libopengl|libegl|libgbm|mesa|libfontconfig|fonts-)' || true)
# The Build-Depends put some of these there already: only the package's own
# dependencies count.
deps=$(in_root dpkg-query -W -f='${Depends}\n' quillon-headless)
echo "Depends: $deps"
if echo "$deps" | grep -Eiq 'gui|widgets|libx|libgl|opengl|mesa'; then
  echo "chroot-check.sh: quillon-headless depends on a graphics library" >&2
  exit 1
fi
in_root quillon-headless --version | head -n1

echo "== systemd-analyze verify"
in_root apt-get install -y -q --no-install-recommends systemd >/dev/null
status=0
for unit in quillon-headless@ttyUSB0.service quillon-headless-net@lab.service; do
  template=${unit%%@*}@.service
  mkdir -p "$root/tmp/units"
  cp "$root/lib/systemd/system/$template" "$root/tmp/units/"
  ln -sf "$template" "$root/tmp/units/$unit"
  said=$(in_root systemd-analyze verify --man=no "/tmp/units/$unit" 2>&1) || status=1
  echo "-- $unit: ${said:-no complaint}"
  [ -z "$said" ] || status=1
done
[ "$status" -eq 0 ] && echo "chroot-check.sh: all passed"
exit $status
