#!/usr/bin/env bash
# netport-peer.sh KIND PORT LOG: a receiver for the bench-peers harness that
# reads the pseudo-terminal PORT over the network: ser2net serves PORT on
# loopback, `quillon --headless` opens KIND://127.0.0.1:<tcp port> (KIND is
# rfc2217 or tcp) with its text and binary logs on. LOG is linked to the hour's text log.
# Both run in the harness's process group, so its stop signal ends both.
# BUFSIZE=N sets ser2net's buffers between device and network (its default,
# 64 bytes, sends a TCP segment per 64 bytes of a flood).
set -euo pipefail
kind=$1 port=$2 log=$3
bin=${QUILLON_BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/app/quillon}
data=$(dirname "$log")/quillon-data
rm -rf "$data"
mkdir -p "$data/logs"
case $kind in
  rfc2217) accepter='telnet(rfc2217),tcp' ;;
  tcp) accepter=tcp ;;
  *) echo "kind must be rfc2217 or tcp" >&2; exit 2 ;;
esac
tcp=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$data/ser2net.yaml" <<YAML
connection: &bench
  accepter: $accepter,127.0.0.1,$tcp
  connector: serialdev,$port,115200n81,local
YAML
if [ -n "${BUFSIZE:-}" ]; then
  printf '  options:\n    dev-to-net-bufsize: %d\n    net-to-dev-bufsize: %d\n' \
    "$BUFSIZE" "$BUFSIZE" >>"$data/ser2net.yaml"
fi
ser2net -n -u -c "$data/ser2net.yaml" -P "$data/ser2net.pid" 2>"$data/ser2net.log" &
# Listening: local address 127.0.0.1:<tcp>, state 0A, in /proc/net/tcp.
hexport=$(printf '%04X' "$tcp")
for _ in $(seq 200); do
  grep -q " 0100007F:$hexport 00000000:0000 0A " /proc/net/tcp && break
  sleep 0.05
done
printf '[f_settings_0]\nlog_folder=%s\n' "$data/logs" >"$data/settings.ini"
ln -sf "$data/logs/log_$(date +%Y%m%d_%H).txt" "$log"
export LC_ALL=C
exec "$bin" --headless "$kind://127.0.0.1:$tcp" --log-text --log-binary --data-dir "$data"
