#!/usr/bin/env bash
# headless-peer.sh PORT LOG: `quillon --headless` as a receiver of the
# bench-peers harness, text and binary logs on, lines on standard output too (the harness
# sends that to /dev/null). LOG is linked to the hour's text log. CAPTURE=1 adds
# the pcapng capture; REPLAY=FILE plays that recording instead of the port.
set -euo pipefail
port=$1 log=$2
bin=${QUILLON_BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/app/quillon}
data=$(dirname "$log")/quillon-data
rm -rf "$data"
mkdir -p "$data/logs"
printf '[f_settings_0]\nlog_folder=%s\n' "$data/logs" >"$data/settings.ini"
ln -sf "$data/logs/log_$(date +%Y%m%d_%H).txt" "$log"
export LC_ALL=C
extra=()
[ "${CAPTURE:-}" = 1 ] && extra+=(--capture)
exec "$bin" --headless "$port" --log-text --log-binary "${extra[@]}" --data-dir "$data"
