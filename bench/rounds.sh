#!/usr/bin/env bash
# rounds.sh: cat, the window (on a display of its own) and the headless logger
# in turn on the same pseudo-terminal flood, ROUNDS times, for one or more
# builds; each Quillon figure against the cat round just before it.
#   MB=100 ROUNDS=3 bench/rounds.sh                       # this build
#   bench/rounds.sh before=/tmp/old/app after=build/app   # two builds, interleaved
#   CPUS=0,1 bench/rounds.sh                              # a machine of two cores on a larger one
# CPUS confines the harness, every receiver and, as root, the kernel's unbound
# workqueues (where a pseudo-terminal's data are pushed to its reader) to those
# CPUs, and sets the workqueues back at the end: on more cores the pty chain
# runs spread out and the figures say little about a two-core machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
H=${PEERS:-$root/../shared/bench-peers}
[ -d "$H" ] || H=$root/../../shared/bench-peers
MB=${MB:-100}
ROUNDS=${ROUNDS:-3}
R=$root/out/rounds/$(date +%Y%m%d-%H%M%S)
mkdir -p "$R" "$root/out/peers/data"
data=$root/out/peers/data/d$MB.txt
[ -f "$data" ] || python3 "$H/gen.py" --mb "$MB" --seed 1 -o "$data"
[ $# -gt 0 ] || set -- "this=$root/build/app"
# The port reader alone (no line work), once a round, when built: what the
# reading design leaves for the lines on this machine.
reader=${READER:-$root/build/bench/bench_reader_cat}

pin=()
wq=/sys/devices/virtual/workqueue/cpumask
wq_before=
if [ -n "${CPUS:-}" ]; then
  pin=(taskset -c "$CPUS")
  if [ -w "$wq" ]; then
    wq_before=$(cat "$wq")
    # taskset reads the CPU list and says its mask.
    mask=$(taskset -c "$CPUS" sh -c 'taskset -p $$' | sed 's/.*: //')
    echo "$mask" >"$wq"
  else
    echo "rounds.sh: $wq not writable (not root): kernel workqueues stay on every CPU" >&2
  fi
fi

exec 5< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
XVFB=$!
read -r -u 5 disp
trap 'kill $XVFB; if [ -n "$wq_before" ]; then echo "$wq_before" >"$wq"; fi' EXIT
export DISPLAY=:$disp

run() { # label prefix cmd
  local label=$1 prefix=$2 cmd=$3
  local args=(--label "$label" --tty null --cmd "$cmd" --workdir "$root/out/rounds/run/$label")
  if [ -n "$prefix" ]; then args+=(--prefix "$prefix"); fi
  # The logs of the run before are on disk first: written back during this
  # flood, they would slow whichever receiver comes next.
  sync
  "${pin[@]}" python3 "$H/bench.py" flood --data "$data" --out "$R/flood.jsonl" "${args[@]}" >/dev/null
}
for i in $(seq "$ROUNDS"); do
  run cat "" "cat {port} > {log}"
  for build in "$@"; do
    label=${build%%=*} dir=${build#*=}
    QUILLON_BIN=$dir/quillon run "window-$label" '\d\d:\d\d:\d\d>\x20' "$root/bench/quillon-peer.sh {port} {log}"
    QUILLON_BIN=$dir/quillon run "headless-$label" '\d\d:\d\d:\d\d>\x20' "$root/bench/headless-peer.sh {port} {log}"
  done
  if [ -x "$reader" ]; then run reader-alone "" "$reader {port} {log}"; fi
done
python3 - "$R/flood.jsonl" <<'PY'
import json, statistics, sys
cat = None
ratios = {}
print(f"{'receiver':22s} {'MB/s':>7s} {'x cat':>6s} {'CPU s/100MB':>12s} {'x cat CPU':>9s} {'ctx sw/100MB':>12s} {'peak MB':>8s}  lines")
for line in open(sys.argv[1]):
    d = json.loads(line)
    per100 = 100e6 / d["bytes"]
    if d["label"] == "cat":
        cat = d
    v = d.get("verify") or {}
    lines = f"{v.get('intact')}/{v.get('sent')} intact, {v.get('lost')} lost" if v else "-"
    print(f"{d['label']:22s} {d['mbps']:7.1f} {d['mbps'] / cat['mbps']:6.2f} {d['cpu_s'] * per100:12.2f} "
          f"{d['cpu_s'] / cat['cpu_s']:9.2f} {d['ctx_switches'] * per100:12.0f} {d['peak_rss_kb'] / 1024:8.0f}  {lines}")
    if d["label"] != "cat":
        ratios.setdefault(d["label"], []).append((d["mbps"] / cat["mbps"], d["cpu_s"] / cat["cpu_s"]))
for label, r in ratios.items():
    speed = sorted(x for x, _ in r)
    cpu = sorted(y for _, y in r)
    print(f"{label:22s} x cat median {statistics.median(speed):.2f} (lowest {speed[0]:.2f}), "
          f"CPU x cat median {statistics.median(cpu):.2f} (highest {cpu[-1]:.2f})")
PY
