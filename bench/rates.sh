#!/usr/bin/env bash
# rates.sh: what receiving costs at the rates real adapters deliver, not in a
# flood: cat, picocom, tio, the window (on a display of its own) and the
# headless logger in turn on the same paced pseudo-terminal stream, ROUNDS
# times, for one or more builds. CPU in % of one core over the stream, CPU
# seconds, and whether every line reached the log.
#   SECS=20 ROUNDS=3 bench/rates.sh                        # this build
#   bench/rates.sh before=/tmp/old/app after=build/app     # two builds, interleaved
#   RATES="62000:62" bench/rates.sh                        # one rate only
# A rate is BYTES_PER_S:BYTES_PER_WRITE. 62000:62 is a USB adapter at its
# 1 ms latency timer: one read of 62 bytes every millisecond; the others come
# in writes of 4 KiB, as a pseudo-terminal hands them over.
# picocom and tio are the Debian packages (apt-get install picocom tio); a
# peer that is not installed is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
H=${PEERS:-$root/../shared/bench-peers}
[ -d "$H" ] || H=$root/../../shared/bench-peers
SECS=${SECS:-20}
ROUNDS=${ROUNDS:-3}
RATES=${RATES:-"10000:4096 100000:4096 1000000:4096 62000:62"}
PEER_LIST=${PEER_LIST:-"cat picocom tio"}
# Seconds between a receiver's start and the stream: the window's start-up is
# not what is measured, and bytes sent before the port is open are not read.
READY=${READY:-3}
R=$root/out/rates/$(date +%Y%m%d-%H%M%S)
mkdir -p "$R" "$root/out/rates/data"
[ $# -gt 0 ] || set -- "this=$root/build/app"

exec 5< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
XVFB=$!
read -r -u 5 disp
trap 'kill $XVFB' EXIT
export DISPLAY=:$disp

QUILLON='\d\d:\d\d:\d\d>\x20'
run() { # rate chunk data label tty prefix cmd
  local rate=$1 chunk=$2 data=$3 label=$4 tty=$5 prefix=$6 cmd=$7
  local args=(--label "$label" --tty "$tty" --cmd "$cmd" --workdir "$root/out/rates/run/$label"
              --rate "$rate" --chunk "$chunk" --timeout $((SECS * 3 + 60)) --ready-delay "$READY")
  if [ -n "$prefix" ]; then args+=(--prefix "$prefix"); fi
  sync
  python3 "$H/bench.py" flood --data "$data" "${args[@]}" |
    python3 -c 'import json,sys; d=json.loads(sys.stdin.read()); d["rate"]=int(sys.argv[1]); d["chunk"]=int(sys.argv[2]); print(json.dumps(d))' \
      "$rate" "$chunk" >>"$R/rates.jsonl"
}
for i in $(seq "$ROUNDS"); do
  for rc in $RATES; do
    rate=${rc%%:*} chunk=${rc#*:}
    bytes=$((rate * SECS))
    data=$root/out/rates/data/d$bytes.txt
    [ -f "$data" ] || python3 "$H/gen.py" --mb "$(python3 -c "print($bytes / 1e6)")" --seed 1 -o "$data"
    for peer in $PEER_LIST; do
      case $peer in
        cat) run "$rate" "$chunk" "$data" cat null "" "cat {port} > {log}" ;;
        picocom) command -v picocom >/dev/null &&
          run "$rate" "$chunk" "$data" picocom pty "" "picocom -q -b 115200 --logfile {log} {port}" ;;
        tio) command -v tio >/dev/null &&
          run "$rate" "$chunk" "$data" tio null '\[\d\d:\d\d:\d\d\.\d{3}\]\x20' "tio -b 115200 -t --log --log-file {log} {port}" ;;
      esac
    done
    for build in "$@"; do
      label=${build%%=*} dir=${build#*=}
      QUILLON_BIN=$dir/quillon run "$rate" "$chunk" "$data" "window-$label" null "$QUILLON" "$root/bench/quillon-peer.sh {port} {log}"
      QUILLON_BIN=$dir/quillon run "$rate" "$chunk" "$data" "headless-$label" null "$QUILLON" "$root/bench/headless-peer.sh {port} {log}"
    done
  done
done
python3 - "$R/rates.jsonl" <<'PY'
import json, statistics, sys
runs = {}
order = []
for line in open(sys.argv[1]):
    d = json.loads(line)
    key = (d["rate"], d["chunk"])
    if key not in order:
        order.append(key)
    if "cpu_s" not in d:
        print(f"{d['label']} at {d['rate']} B/s: {d.get('error')}", file=sys.stderr)
        continue
    runs.setdefault(key, {}).setdefault(d["label"], []).append(d)
def rate_name(rate, chunk):
    s = f"{rate / 1e6:g} MB/s" if rate >= 1e6 else f"{rate / 1e3:g} KB/s"
    return s + (f" in {chunk} B reads" if chunk != 4096 else "")
print(f"{'rate':22s} {'receiver':18s} {'CPU % of a core':>22s} {'CPU s':>14s} {'ctx sw/s':>9s} {'peak MB':>8s}  lines")
for key in order:
    for label, rs in runs[key].items():
        pct = sorted(100 * r["cpu_s"] / r["done_s"] for r in rs if r.get("done_s"))
        cpu = sorted(r["cpu_s"] for r in rs)
        ctx = statistics.median(r["ctx_switches"] / r["done_s"] for r in rs if r.get("done_s"))
        bad = [r for r in rs if not r.get("verify") or r["verify"].get("intact") != r["verify"].get("sent")]
        lines = "all intact" if not bad else f"{len(bad)} run(s) not intact: " + "; ".join(
            f"{(r.get('verify') or {}).get('intact')}/{(r.get('verify') or {}).get('sent')}" for r in bad)
        rng = f"{statistics.median(pct):6.2f} [{pct[0]:.2f}-{pct[-1]:.2f}]" if pct else "-"
        print(f"{rate_name(*key):22s} {label:18s} {rng:>22s} {statistics.median(cpu):6.2f} [{cpu[0]:.2f}-{cpu[-1]:.2f}] "
              f"{ctx:9.0f} {max(r['peak_rss_kb'] for r in rs) / 1024:8.0f}  {lines}")
PY
echo "results: $R/rates.jsonl"
