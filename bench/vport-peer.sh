#!/usr/bin/env bash
# vport-peer.sh pty|unix PORT LOG COUNTS: a receiver of the bench-peers harness:
# the headless logger logging the port, with one client that counts what it
# gets, either a program on the virtual port (pty:) or a Unix socket client.
# The count goes to COUNTS.1 once the receiver has ended. The client runs in a
# session of its own, so the harness's stop signal does not end it first.
set -euo pipefail
kind=$1 port=$2 log=$3 counts=$4
dir=$(dirname "$log")/vport-$kind
rm -rf "$dir" "$counts".*
mkdir -p "$dir/logs"
case $kind in
pty) address=pty:$dir/vport ;;
unix) address=unix:$dir/port.sock ;;
*) echo "vport-peer.sh: pty or unix, not $kind" >&2; exit 2 ;;
esac

setsid python3 - "$kind" "$dir" "$counts.1" >/dev/null 2>&1 <<'PY' &
import os, socket, sys, time, termios, tty
kind, d, out = sys.argv[1:4]
deadline = time.monotonic() + 30
total = 0
buf = bytearray(1 << 20)
while True:  # the logger makes the link or socket once the port is open
    try:
        if kind == "pty":
            fd = os.open(os.path.join(d, "vport"), os.O_RDWR | os.O_NOCTTY)
            tty.setraw(fd)  # as cat on a raw terminal
            read = lambda: os.readv(fd, [buf])
        else:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(os.path.join(d, "port.sock"))
            read = lambda: s.recv_into(buf)
        break
    except OSError:
        if time.monotonic() > deadline:
            open(out, "w").write("never connected\n")
            sys.exit(1)
        time.sleep(0.01)
while True:
    try:
        n = read()
    except OSError:  # the terminal went with the logger
        break
    if n == 0:
        break
    total += n
open(out, "w").write(f"{total}\n")
PY

bin=${QUILLON_BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/app/quillon}
printf '[f_settings_0]\nlog_folder=%s\n' "$dir/logs" >"$dir/settings.ini"
ln -sf "$dir/logs/log_$(date +%Y%m%d_%H).txt" "$log"
export LC_ALL=C
exec "$bin" --headless "$port" --log-text --log-binary --quiet --data-dir "$dir" --share "$address"
