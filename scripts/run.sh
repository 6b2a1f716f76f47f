#!/usr/bin/env bash
# The run command: installs what is missing, builds, and starts Quillon on the
# built-in demo device, monitoring. Without a display it runs the program under
# Xvfb for a few seconds and leaves a screenshot of the main window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# Only the program: the tests are the test command's.
cmake --preset default >/dev/null
cmake --build --preset program >/dev/null
bin=build/app/quillon

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$bin" --demo --start "$@"
fi

mkdir -p out
shot="$PWD/out/quillon-demo.png"
data="$PWD/out/demo-data"
xvfb-run -a -s "-screen 0 1024x768x24" \
  "$bin" --demo --start --data-dir "$data" --quit-after 6 --screenshot "$shot" "$@"
echo "Quillon ran on the demo device for 6 seconds under Xvfb."
echo "Screenshot of the main window: $shot"
