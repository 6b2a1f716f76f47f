#!/usr/bin/env bash
# graph-hook.sh: clicks the side panel's "Graph" button of the Quillon window
# on $DISPLAY (designed size, no window manager) and waits for the window.
set -euo pipefail
for _ in $(seq 100); do
  wid=$(xdotool search --name '^Quillon' 2>/dev/null | head -1) && [ -n "$wid" ] && break
  sleep 0.1
done
# The Graph button: 12 px into the 88 px side panel, 52 px below the 68 px header.
xdotool mousemove --window "$wid" 629 131 click 1
for _ in $(seq 50); do
  xdotool search --name '^Graph' >/dev/null 2>&1 && exit 0
  sleep 0.1
done
echo "graph-hook: the Graph window did not open" >&2
exit 1
