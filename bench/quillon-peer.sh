#!/usr/bin/env bash
# quillon-peer.sh PORT LOG: Quillon as a receiver of the bench-peers harness.
# Monitors PORT with the text and binary logs on (through settings.ini in its own data
# folder) and links LOG to the hour's text log, so the harness can watch it
# grow and verify it. SIGTERM ends it and flushes the log.
set -euo pipefail
port=$1 log=$2
bin=${QUILLON_BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/app/quillon}
data=$(dirname "$log")/quillon-data
rm -rf "$data"
mkdir -p "$data/logs"
printf '[f_settings_0]\nlog_enable=1\nlog_folder=%s\n' "$data/logs" >"$data/settings.ini"
ln -sf "$data/logs/log_$(date +%Y%m%d_%H).txt" "$log"
export LC_ALL=C
exec "$bin" "$port" --start --log-binary --data-dir "$data"
