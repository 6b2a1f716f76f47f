#!/usr/bin/env bash
# source-lint.sh: builds the Debian source package (dpkg-source -b) from what
# git knows of in a scratch folder and checks it with lintian --pedantic: no
# error and no warning may come out (each override in debian/source/ says
# why). The test command runs it; scripts/package.sh checks the binaries.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in dpkg-source lintian; do
  command -v "$tool" >/dev/null || { echo "source-lint.sh: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done
version=$(dpkg-parsechangelog -S Version)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src=$tmp/quillon-$version
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$src"
(cd "$tmp" && dpkg-source -q -b "quillon-$version" >/dev/null)
lintian --pedantic --fail-on error,warning --info "$tmp/quillon_$version.dsc"
echo "source-lint.sh: quillon_$version.dsc is clean"
