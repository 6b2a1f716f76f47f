#!/usr/bin/env bash
# The test command: installs what is missing, builds Quillon twice (normal, and
# with AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test.
# Benchmarks are not built here (cmake -DQUILLON_BENCH=ON builds them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

for preset in default asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
echo "== tests (normal build)"
ctest --preset default || status=1
echo "== tests (sanitizer build)"
ctest --preset asan || status=1
exit $status
