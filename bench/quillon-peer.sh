#!/usr/bin/env bash
# quillon-peer.sh PORT LOG: Quillon as a receiver of the bench-peers harness.
# Monitors PORT with the text and binary logs on (through settings.ini in its own data
# folder) and links LOG to the hour's text log, so the harness can watch it
# grow and verify it. SIGTERM ends it and flushes the log. COLOR_RULES=N adds colour rules.
set -euo pipefail
port=$1 log=$2
bin=${QUILLON_BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/app/quillon}
data=$(dirname "$log")/quillon-data
rm -rf "$data"
mkdir -p "$data/logs"
printf '[f_settings_0]\nlog_enable=1\nlog_folder=%s\n' "$data/logs" >"$data/settings.ini"
# COLOR_RULES=N: N colour rules that never match but are tried on every painted line, and one
# that matches every 500th line of the harness's data.
if [ "${COLOR_RULES:-0}" -gt 0 ]; then
  echo "color_rules=$COLOR_RULES" >>"$data/settings.ini"
  for i in $(seq 0 $((COLOR_RULES - 2))); do
    echo "color_rule$i=#FF0000 *pattern$i*;*other$i*" >>"$data/settings.ini"
  done
  echo "color_rule$((COLOR_RULES - 1))=#0000FF 500*" >>"$data/settings.ini"
fi
ln -sf "$data/logs/log_$(date +%Y%m%d_%H).txt" "$log"
export LC_ALL=C
exec "$bin" "$port" --start --log-binary --data-dir "$data"
