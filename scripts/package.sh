#!/usr/bin/env bash
# package.sh [--twice]: builds the Debian packages from debian/ with
# dpkg-buildpackage -us -uc -b, in a copy of the work tree under
# out/package/src/; the results go to out/package/:
#   quillon-headless_<version>_<arch>.deb  the logger and its services, no
#                                          graphics libraries
#   quillon_<version>_<arch>.deb           the window, depending on the first
# Then checks them with lintian --pedantic, desktop-file-validate,
# appstreamcli and systemd-analyze verify. The build's log is
# out/package/src/build.log. With --twice it builds a second
# time and compares the packages byte for byte (SOURCE_DATE_EPOCH comes
# from debian/changelog). Exits non-zero when lintian finds an error or a
# warning, or a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package

twice=0
[ "${1:-}" = --twice ] && twice=1
out=out/package
version=$(dpkg-parsechangelog -S Version)
src=$out/src/quillon-$version
jobs=$(($(nproc) < 6 ? $(nproc) : 6))

build() {
  rm -rf "$out/src"
  mkdir -p "$src"
  # What git knows of, changed or not, and new files it does not ignore.
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
  (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -us -uc -b >../build.log 2>&1) || {
    tail -n 40 "$out/src/build.log" >&2
    echo "dpkg-buildpackage failed: $out/src/build.log" >&2
    exit 1
  }
  # dpkg-buildpackage writes beside the source folder.
  mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out/"
}

rm -rf "$out"
mkdir -p "$out"
build
if [ "$twice" = 1 ]; then
  mkdir -p "$out/first"
  mv "$out"/*.deb "$out/first/"
  build
  echo "== the second build against the first"
  for deb in "$out"/first/*.deb; do
    if cmp "$deb" "$out/$(basename "$deb")"; then
      echo "identical: $(basename "$deb") ($(sha256sum <"$deb" | cut -c1-16))"
    else
      echo "differ: $(basename "$deb")" >&2
      exit 1
    fi
  done
  rm -rf "$out/first"
fi

arch=$(dpkg --print-architecture)
headless=$out/quillon-headless_${version}_$arch.deb
window=$out/quillon_${version}_$arch.deb
status=0
for deb in "$headless" "$window"; do
  echo "== $deb"
  # Every field whole, Depends and the description included.
  dpkg-deb --field "$deb"
  echo "-- files"
  dpkg-deb --contents "$deb" | awk '{print $NF}' | grep -v '/$'
done
if dpkg-deb --field "$headless" Depends | grep -Eiq 'gui|widgets|libx|libgl|opengl|mesa'; then
  echo "quillon-headless depends on a graphics library" >&2
  status=1
fi

echo "== lintian --pedantic"
# The .changes names the .debs, the debug symbols and the .buildinfo.
lintian --pedantic --fail-on error,warning --info "$out"/quillon_"${version}"_"$arch".changes || status=1
echo "== desktop-file-validate"
desktop-file-validate packaging/org.quillon.quillon.desktop || status=1
echo "== appstreamcli validate"
appstreamcli validate --no-net --pedantic packaging/org.quillon.quillon.metainfo.xml || status=1
echo "== systemd-analyze verify"
# Verified as installed, with the programs they name unpacked beside them.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$headless" "$tmp"
for unit in quillon-headless@ttyUSB0.service quillon-headless-net@lab.service; do
  template=${unit%%@*}@.service
  sed "s|/usr/bin/quillon-headless|$tmp/usr/bin/quillon-headless|" \
    "$tmp/lib/systemd/system/$template" > "$tmp/$template"
  ln -sf "$template" "$tmp/$unit"
  echo "-- $unit"
  # It exits 0 on warnings too: any word from it counts as a failure.
  said=$(cd "$tmp" && systemd-analyze verify --man=no "$tmp/$unit" 2>&1) || status=1
  if [ -n "$said" ]; then
    echo "$said"
    status=1
  fi
done
exit $status
