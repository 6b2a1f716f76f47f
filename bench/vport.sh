#!/usr/bin/env bash
# vport.sh: the flood of bench/peers.sh received by the headless logger with
# text and binary logs on and one client reading along: a program on a virtual
# port (pty:) beside a client of the Unix socket share. The client must get
# every byte; the logs are checked line by line by the harness
# (../shared/bench-peers or $PEERS). Results go to out/vport/<stamp>/.
#   MB=100 RUNS=1 bench/vport.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
H=${PEERS:-$root/../shared/bench-peers}
[ -d "$H" ] || H=$root/../../shared/bench-peers
MB=${MB:-100}
RUNS=${RUNS:-1}
R=$root/out/vport/$(date +%Y%m%d-%H%M%S)
mkdir -p "$R" "$root/out/peers/data" "$root/out/vport/run"
export QUILLON_BIN=${QUILLON_BIN:-$root/build/app/quillon}
data=$root/out/peers/data/d$MB.txt
[ -f "$data" ] || python3 "$H/gen.py" --mb "$MB" --seed 1 -o "$data"
size=$(stat -c %s "$data")
unset DISPLAY

failed=0
for i in $(seq "$RUNS"); do
  for kind in pty unix; do
    work=$root/out/vport/run/$kind counts=$R/$kind.count
    python3 "$H/bench.py" flood --data "$data" --out "$R/flood.jsonl" --label "quillon-$kind" \
      --tty null --ready-delay 2 --prefix '\d\d:\d\d:\d\d>\x20' --workdir "$work" \
      --cmd "$root/bench/vport-peer.sh $kind {port} {log} $counts" | cut -c1-300
    got=""
    for _ in $(seq 300); do
      [ -s "$counts.1" ] && got=$(cat "$counts.1") && break
      sleep 0.1
    done
    if [ "$got" = "$size" ]; then
      echo "$kind client: all $size bytes"
    else
      echo "$kind client: ${got:-no count} of $size bytes" >&2
      failed=1
    fi
  done
done
python3 "$H/summarize.py" "$R"
exit $failed
