#!/usr/bin/env bash
# mqtt.sh: the headless logger with and without MQTT publishing on the same
# flood in the same run (harness in ../shared/bench-peers or $PEERS), a
# Mosquitto broker on loopback started here, a subscriber that checks that
# every line arrived once with the text log's text; then a paced flood
# (RATE bytes/s for SECONDS) through the publisher, and the same with the
# broker stopped for OUTAGE seconds in the middle (backfill).
#   MB=100 RATE=1000000 SECONDS_RUN=30 OUTAGE=20 SETTLE=20 bench/mqtt.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
H=${PEERS:-$root/../shared/bench-peers}
[ -d "$H" ] || H=$root/../../shared/bench-peers
MB=${MB:-100}
RATE=${RATE:-1000000}
SECS=${SECONDS_PACED:-${SECONDS_RUN:-30}}
OUTAGE=${OUTAGE:-20}
R=$root/out/mqtt/$(date +%Y%m%d-%H%M%S)
mkdir -p "$R" "$root/out/peers/data" "$root/out/mqtt/run"
export QUILLON_BIN=${QUILLON_BIN:-$root/build/app/quillon}
data=$root/out/peers/data/d$MB.txt
[ -f "$data" ] || python3 "$H/gen.py" --mb "$MB" --seed 1 -o "$data"
paced=$root/out/peers/data/paced$((RATE * SECS / 1000000)).txt
[ -f "$paced" ] || python3 "$H/gen.py" --mb $((RATE * SECS / 1000000)) --seed 2 -o "$paced"
unset DISPLAY

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
broker() {
  printf 'user %s\nlistener %s 127.0.0.1\nallow_anonymous true\npersistence true\npersistence_location %s/\nmax_queued_messages 0\nmax_queued_bytes 0\n' \
    "$(id -un)" "$port" "$R" >"$R/mosquitto.conf"
  mosquitto -c "$R/mosquitto.conf" >>"$R/broker.log" 2>&1 &
  echo $! >"$R/broker.pid"
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && return; sleep 0.1; done
}
subscribe() { # file
  mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -c -i "bench$port-$1" -x 600 -v \
    -t 'quillon/v1/+/+/rx/lines' -t 'quillon/v1/+/+/tx/lines' -t 'quillon/v1/+/+/rx/backfill' \
    >"$R/$1.sub" 2>>"$R/sub.err" &
  echo $! >"$R/$1.subpid"
}
endsub() { # file: waits until the subscriber stays quiet for 3 s
  local last=-1 now
  while now=$(stat -c %s "$R/$1.sub"); [ "$now" != "$last" ]; do last=$now; sleep 3; done
  kill "$(cat "$R/$1.subpid")"
}
cleanup() { [ -f "$R/broker.pid" ] && kill "$(cat "$R/broker.pid")" 2>/dev/null || true; }
trap cleanup EXIT
broker

flood() { # label cmd data [extra args]
  local label=$1 cmd=$2 d=$3
  shift 3
  python3 "$H/bench.py" flood --data "$d" --out "$R/flood.jsonl" --label "$label" --tty null \
    --prefix '\d\d:\d\d:\d\d>\x20' --workdir "$root/out/mqtt/run/$label" --cmd "$cmd" "$@" |
    cut -c1-400
}
count() { # label
  local log
  log=$(ls "$root/out/mqtt/run/$1/quillon-data/logs/"log_*.txt | head -1)
  echo "$1 broker side: $(python3 "$root/bench/mqtt-count.py" "$R/$1.sub" "$log")"
}

flood headless "$root/bench/headless-peer.sh {port} {log}" "$data"
subscribe mqtt
# Kept running once its log is quiet, until the broker has what it queued.
flood mqtt "$root/bench/mqtt-peer.sh {port} {log} mqtt://127.0.0.1:$port" "$data" --settle "${SETTLE:-20}"
endsub mqtt
count mqtt

subscribe paced
flood paced "$root/bench/mqtt-peer.sh {port} {log} mqtt://127.0.0.1:$port" "$paced" --rate "$RATE" --chunk 4096
endsub paced
count paced

# The broker away for OUTAGE s in the middle of the paced flood.
subscribe outage
(sleep $((SECS / 2 - OUTAGE / 2 > 1 ? SECS / 2 - OUTAGE / 2 : 2))
 kill "$(cat "$R/broker.pid")"; sleep "$OUTAGE"; broker) &
outage=$!
# The logger is stopped once its log was quiet this long: time for the
# retry (at most 30 s after the broker is back) and the backfill.
flood outage "$root/bench/mqtt-peer.sh {port} {log} mqtt://127.0.0.1:$port" "$paced" --rate "$RATE" --chunk 4096 --settle 50
wait "$outage"
endsub outage
count outage
python3 "$H/summarize.py" "$R"
