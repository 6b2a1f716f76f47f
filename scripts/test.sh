#!/usr/bin/env bash
# The test command: installs what is missing, builds Quillon twice (normal, and
# with AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

scripts/build.sh build
scripts/build.sh build-asan -DQUILLON_SANITIZE=ON -DQUILLON_BENCH=OFF

status=0
echo "== tests (normal build)"
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1
echo "== tests (sanitizer build)"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" || status=1
exit $status
