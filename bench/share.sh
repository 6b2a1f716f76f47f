#!/usr/bin/env bash
# share.sh: the flood of bench/peers.sh received by Quillon sharing the port
# on a Unix socket, and by tio sharing it the same way (tio -S unix:...),
# each with two socket clients attached that count the bytes they get. Every
# client must get every byte of the flood; the logs are checked line by line
# by the harness (../shared/bench-peers or $PEERS). Results go to
# out/share/<stamp>/ and a summary table is printed.
#   MB=50 RUNS=1 bench/share.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
H=${PEERS:-$root/../shared/bench-peers}
# From a worktree the shared folder sits one level further up.
[ -d "$H" ] || H=$root/../../shared/bench-peers
MB=${MB:-50}
RUNS=${RUNS:-1}
R=$root/out/share/$(date +%Y%m%d-%H%M%S)
mkdir -p "$R" "$root/out/peers/data" "$root/out/share/run"
export QUILLON_BIN=${QUILLON_BIN:-$root/build/app/quillon}
[ -x "$QUILLON_BIN" ] || scripts/build.sh build >/dev/null
data=$root/out/peers/data/d$MB.txt
[ -f "$data" ] || python3 "$H/gen.py" --mb "$MB" --seed 1 -o "$data"
size=$(stat -c %s "$data")
unset DISPLAY

failed=0
run() { # label prefix
  local label=$1 prefix=$2
  local work=$root/out/share/run/$label counts=$R/$label.count
  # The clients connect while the harness waits (--ready-delay) before the flood.
  python3 "$H/bench.py" flood --data "$data" --out "$R/flood.jsonl" --label "$label" --tty null \
    --ready-delay 2 --prefix "$prefix" --workdir "$work" \
    --cmd "$root/bench/share-peer.sh $label {port} {log} $counts" | cut -c1-300
  # Quillon's own lines (monitoring started, sharing, clients) are no data
  # lines: the harness counts them as corrupted; checked again without them.
  if [ "$label" = quillon ]; then
    grep -av -E '^[0-9:]{8}> (Monitoring started|Sharing |Share: )' "$work/receiver.log" \
      >"$work/data-lines.log" || true
    echo "quillon data lines: $(python3 "$H/verify.py" "$data" "$work/data-lines.log" \
      --prefix "$prefix" | cut -c1-200)"
  fi
  for n in 1 2; do
    local got=""
    for _ in $(seq 300); do
      [ -s "$counts.$n" ] && got=$(cat "$counts.$n") && break
      sleep 0.1
    done
    if [ "$got" = "$size" ]; then
      echo "$label client $n: all $size bytes"
    else
      echo "$label client $n: ${got:-no count} of $size bytes" >&2
      failed=1
    fi
  done
}
for i in $(seq "$RUNS"); do
  run quillon '\d\d:\d\d:\d\d>\x20'
  command -v tio >/dev/null && run tio '\[\d\d:\d\d:\d\d\.\d{3}\]\x20'
done
python3 "$H/summarize.py" "$R"
exit $failed
