#!/usr/bin/env bash
# headless.sh: the headless logger beside cat on the same pseudo-terminal
# flood (harness in ../shared/bench-peers or $PEERS), no display at all.
# Results go to out/headless/<stamp>/ and a summary table is printed.
#   MB=100 RUNS=1 bench/headless.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
H=${PEERS:-$root/../shared/bench-peers}
# From a worktree the shared folder sits one level further up.
[ -d "$H" ] || H=$root/../../shared/bench-peers
MB=${MB:-100}
RUNS=${RUNS:-1}
R=$root/out/headless/$(date +%Y%m%d-%H%M%S)
mkdir -p "$R" "$root/out/peers/data" "$root/out/headless/run"
export QUILLON_BIN=${QUILLON_BIN:-$root/build/app/quillon}
[ -x "$QUILLON_BIN" ] || scripts/build.sh build >/dev/null
data=$root/out/peers/data/d$MB.txt
[ -f "$data" ] || python3 "$H/gen.py" --mb "$MB" --seed 1 -o "$data"
unset DISPLAY

run() { # label prefix cmd
  local label=$1 prefix=$2 cmd=$3
  local args=(--label "$label" --tty null --cmd "$cmd" --workdir "$root/out/headless/run/$label")
  if [ -n "$prefix" ]; then args+=(--prefix "$prefix"); fi
  python3 "$H/bench.py" flood --data "$data" --out "$R/flood.jsonl" "${args[@]}" | cut -c1-300
}
for i in $(seq "$RUNS"); do
  run cat "" "cat {port} > {log}"
  run quillon-headless '\d\d:\d\d:\d\d>\x20' "$root/bench/headless-peer.sh {port} {log}"
done
python3 "$H/summarize.py" "$R"
