#!/usr/bin/env bash
# share-peer.sh quillon|tio PORT LOG COUNTS: a receiver of the bench-peers
# harness that logs the port and shares it on a Unix socket, with two clients
# that count what they get. Each client writes its count to COUNTS.1 or
# COUNTS.2 once the receiver has ended and closed the socket. The clients run
# in sessions of their own, so the harness's stop signal, sent to the
# receiver's group, does not end them before they have written.
set -euo pipefail
kind=$1 port=$2 log=$3 counts=$4
dir=$(dirname "$log")/share-$kind
rm -rf "$dir" "$counts".*
mkdir -p "$dir/logs"
sock=$dir/port.sock

for n in 1 2; do
  setsid python3 - "$sock" "$counts.$n" >/dev/null 2>&1 <<'PY' &
import socket, sys, time
path, out = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
deadline = time.monotonic() + 30
while True:  # the receiver makes the socket once the port is open
    try:
        s.connect(path)
        break
    except OSError:
        if time.monotonic() > deadline:
            open(out, "w").write("never connected\n")
            sys.exit(1)
        time.sleep(0.01)
total = 0
buf = bytearray(1 << 20)
while True:
    n = s.recv_into(buf)
    if n == 0:
        break
    total += n
open(out, "w").write(f"{total}\n")
PY
done

case $kind in
quillon)
  bin=${QUILLON_BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/app/quillon}
  printf '[f_settings_0]\nlog_folder=%s\n' "$dir/logs" >"$dir/settings.ini"
  ln -sf "$dir/logs/log_$(date +%Y%m%d_%H).txt" "$log"
  export LC_ALL=C
  exec "$bin" --headless "$port" --log-text --quiet --data-dir "$dir" --share "unix:$sock"
  ;;
tio)
  exec tio -b 115200 -t --log --log-file "$log" -S "unix:$sock" "$port"
  ;;
*)
  echo "share-peer.sh: quillon or tio, not $kind" >&2
  exit 2
  ;;
esac
