#!/usr/bin/env bash
# graph-peer.sh PORT LOG: Quillon as a receiver of the bench-peers harness with
# four graph series stored (columns of the harness's numeric lines); the
# Graph window is opened by graph-hook.sh once the main window is up.
set -euo pipefail
port=$1 log=$2
bin=${QUILLON_BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/app/quillon}
data=$(dirname "$log")/quillon-data
rm -rf "$data"
mkdir -p "$data/logs"
printf '[f_settings_0]\nlog_enable=1\nlog_folder=%s\ncount=4\nli0=Col0, Decimal, 0000FF\nli1=Col2, Decimal, 008000\nli2=Col3, Float, FF0000\nli3=Col4, Float, 800080\n' \
  "$data/logs" >"$data/settings.ini"
ln -sf "$data/logs/log_$(date +%Y%m%d_%H).txt" "$log"
export LC_ALL=C
exec "$bin" "$port" --start --data-dir "$data"
