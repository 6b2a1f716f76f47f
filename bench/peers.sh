#!/usr/bin/env bash
# peers.sh: Quillon beside other receivers on the same pseudo-terminal flood,
# with the harness in ../shared/bench-peers (or $PEERS). Results go to
# out/peers/<stamp>/ and a summary table is printed.
#   MB=50 RUNS=1 bench/peers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
H=${PEERS:-$root/../shared/bench-peers}
MB=${MB:-50}
RUNS=${RUNS:-1}
R=$root/out/peers/$(date +%Y%m%d-%H%M%S)
mkdir -p "$R" "$root/out/peers/data" "$root/out/peers/run"
# QUILLON_BIN=... measures another build (a "before" binary) in the same way.
export QUILLON_BIN=${QUILLON_BIN:-$root/build/app/quillon}
[ -x "$QUILLON_BIN" ] || scripts/build.sh build >/dev/null

Q=$root/out/peers/qtreader/qtreader
[ -x "$Q" ] || { cmake -S "$H/qtreader" -B "$root/out/peers/qtreader" >/dev/null &&
                 cmake --build "$root/out/peers/qtreader" >/dev/null; }
data=$root/out/peers/data/d$MB.txt
[ -f "$data" ] || python3 "$H/gen.py" --mb "$MB" --seed 1 -o "$data"

# A display of its own: several engineers may run this at once.
exec 5< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
XVFB=$!
read -r -u 5 disp
trap 'kill $XVFB' EXIT
export DISPLAY=:$disp

QT='\d\d:\d\d:\d\d\.\d{3}\x20'
QUILLON='\d\d:\d\d:\d\d>\x20'
run() { # label tty prefix cmd [extra]
  local label=$1 tty=$2 prefix=$3 cmd=$4; shift 4
  local args=(--label "$label" --tty "$tty" --cmd "$cmd" --workdir "$root/out/peers/run/$label")
  if [ -n "$prefix" ]; then args+=(--prefix "$prefix"); fi
  python3 "$H/bench.py" "$@" "${args[@]}" | cut -c1-200
}
echo "load: $(uptime)" | tee "$R/load.txt"
for i in $(seq "$RUNS"); do
  for mode in flood; do
    run cat null "" "cat {port} > {log}" $mode --data "$data" --out "$R/flood.jsonl"
    command -v picocom >/dev/null &&
      run picocom pty "" "picocom -q -b 115200 --logfile {log} {port}" $mode --data "$data" --out "$R/flood.jsonl"
    command -v tio >/dev/null &&
      run tio-stdout-null null '\[\d\d:\d\d:\d\d\.\d{3}\]\x20' "tio -b 115200 -t --log --log-file {log} {port}" $mode --data "$data" --out "$R/flood.jsonl"
    run qt-event-log null "$QT" "$Q {port} --mode event --log {log}" $mode --data "$data" --out "$R/flood.jsonl"
    run quillon null "$QUILLON" "$root/bench/quillon-peer.sh {port} {log}" $mode --data "$data" --out "$R/flood.jsonl"
  done
  run quillon null "" "$root/bench/quillon-peer.sh {port} {log}" idle --no-verify --out "$R/idle.jsonl"
  command -v picocom >/dev/null &&
    run picocom pty "" "picocom -q -b 115200 --logfile {log} {port}" idle --no-verify --out "$R/idle.jsonl"
done
echo "load: $(uptime)" | tee -a "$R/load.txt"
python3 "$H/summarize.py" "$R"
# The bar is a ratio within one run, and this machine's speed swings from run
# to run: each Quillon flood against the cat flood just before it.
python3 - "$R/flood.jsonl" <<'PY'
import json, statistics, sys
cat, ratios = None, []
for line in open(sys.argv[1]):
    d = json.loads(line)
    if d["label"] == "cat":
        cat = d["mbps"]
    elif d["label"] == "quillon" and cat:
        ratios.append(d["mbps"] / cat)
if ratios:
    print("\nquillon / cat, per run: " + ", ".join(f"{r:.2f}" for r in ratios) +
          f"; median {statistics.median(ratios):.2f}")
PY
