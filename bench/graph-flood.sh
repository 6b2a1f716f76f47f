#!/usr/bin/env bash
# graph-flood.sh: the pty flood drained by Quillon with the Graph window shown
# and four series, beside Quillon without the graph and cat, in one run.
#   MB=100 RUNS=2 bench/graph-flood.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
H=${PEERS:-$root/../shared/bench-peers}
MB=${MB:-100}
RUNS=${RUNS:-2}
R=$root/out/peers/graph-$(date +%Y%m%d-%H%M%S)
mkdir -p "$R" "$root/out/peers/data" "$root/out/peers/run"
export QUILLON_BIN=$root/build/app/quillon
data=$root/out/peers/data/d$MB.txt
[ -f "$data" ] || python3 "$H/gen.py" --mb "$MB" --seed 1 -o "$data"
Xvfb :77 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
XVFB=$!
trap 'kill $XVFB' EXIT
export DISPLAY=:77
sleep 1
stamp='\d\d:\d\d:\d\d>\x20'
for i in $(seq "$RUNS"); do
  python3 "$H/bench.py" flood --label cat --tty null --cmd "cat {port} > {log}" --data "$data" \
    --out "$R/flood.jsonl" --workdir "$root/out/peers/run/cat" | cut -c1-200
  python3 "$H/bench.py" flood --label quillon --tty null --prefix "$stamp" --ready-delay 3 \
    --cmd "$root/bench/quillon-peer.sh {port} {log}" --data "$data" --out "$R/flood.jsonl" \
    --workdir "$root/out/peers/run/quillon" | cut -c1-200
  python3 "$H/bench.py" flood --label quillon-graph --tty null --prefix "$stamp" --ready-delay 3 \
    --hook "$root/bench/graph-hook.sh" --cmd "$root/bench/graph-peer.sh {port} {log}" \
    --data "$data" --out "$R/flood.jsonl" --workdir "$root/out/peers/run/quillon-graph" | cut -c1-200
done
python3 "$H/summarize.py" "$R"
