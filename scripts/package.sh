#!/usr/bin/env bash
# package.sh: builds the two Debian packages of one build with the
# distribution's hardening flags: out/package/quillon-headless_<version>_<arch>.deb
# (the logger and its services, no graphics libraries) and
# out/package/quillon_<version>_<arch>.deb (the window, depending on the first).
# Then checks them with lintian, desktop-file-validate, appstreamcli and
# systemd-analyze verify. Exits non-zero when lintian finds an error or
# warning, or a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package

root=$PWD
dir=build-package
out=out/package
# A fresh configure each time, so the install prefix and flags are the package's.
rm -rf "$dir"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DQUILLON_TESTS=OFF -DQUILLON_BENCH=OFF ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} >/dev/null
cmake --build "$dir" -j "$(nproc)" --target quillon quillon-headless
rm -rf "$out"
mkdir -p "$out"
(cd "$dir" && cpack -G DEB -B "$root/$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
status=0
for deb in "$out"/quillon-headless_*.deb "$out"/quillon_*.deb; do
  echo "== $deb"
  # Every field whole, Depends and the description included.
  dpkg-deb --field "$deb"
  echo "-- files"
  dpkg-deb --contents "$deb" | awk '{print $NF}' | grep -v '/$'
done
if dpkg-deb --field "$out"/quillon-headless_*.deb Depends | grep -Eiq 'gui|widgets|libx|libgl|opengl|mesa'; then
  echo "quillon-headless depends on a graphics library" >&2
  status=1
fi

echo "== lintian"
lintian --fail-on error,warning --info "$out"/quillon-headless_*.deb "$out"/quillon_*.deb || status=1
echo "== desktop-file-validate"
desktop-file-validate packaging/org.quillon.quillon.desktop || status=1
echo "== appstreamcli validate"
appstreamcli validate --no-net --pedantic packaging/org.quillon.quillon.metainfo.xml || status=1
echo "== systemd-analyze verify"
# Verified as installed, with the programs they name unpacked beside them.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$out"/quillon-headless_*.deb "$tmp"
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
