#!/usr/bin/env bash
# mqtt-peer.sh PORT LOG URL: headless-peer.sh with publishing to the MQTT
# broker at URL (text and binary logs on, as there).
set -euo pipefail
port=$1 log=$2 url=$3
bin=${QUILLON_BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/app/quillon}
data=$(dirname "$log")/quillon-data
rm -rf "$data"
mkdir -p "$data/logs"
printf '[f_settings_0]\nlog_folder=%s\nmqtt_url=%s\n' "$data/logs" "$url" >"$data/settings.ini"
ln -sf "$data/logs/log_$(date +%Y%m%d_%H).txt" "$log"
export LC_ALL=C
exec "$bin" --headless "$port" --log-text --log-binary --data-dir "$data"
