#!/usr/bin/env bash
# package.sh: builds the Debian package (out/package/quillon_<version>_<arch>.deb)
# with the distribution's hardening flags, then checks it with lintian,
# desktop-file-validate and appstreamcli. Exits non-zero when lintian finds an
# error or a check fails.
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
deb=$(ls "$out"/quillon_*.deb)
echo "== $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

status=0
echo "== lintian"
lintian --fail-on error --info "$deb" || status=1
echo "== desktop-file-validate"
desktop-file-validate packaging/org.quillon.quillon.desktop || status=1
echo "== appstreamcli validate"
appstreamcli validate --no-net --pedantic packaging/org.quillon.quillon.metainfo.xml || status=1
exit $status
