#!/usr/bin/env bash
# capture.sh: the headless logger on the same pseudo-terminal flood with the
# pcapng capture off and on, beside cat, ROUNDS times; then the last capture
# is checked (its inbound bytes joined equal the data sent) and played back
# with replay:FILE?speed=max, timed against the live drain of the same bytes.
#   MB=100 ROUNDS=3 bench/capture.sh
#   CPUS=0,1 bench/capture.sh        # the harness and receivers on two CPUs
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
H=${PEERS:-$root/../shared/bench-peers}
[ -d "$H" ] || H=$root/../../shared/bench-peers
MB=${MB:-100}
ROUNDS=${ROUNDS:-3}
R=$root/out/capture/$(date +%Y%m%d-%H%M%S)
mkdir -p "$R" "$root/out/peers/data"
export QUILLON_BIN=${QUILLON_BIN:-$root/build/app/quillon}
data=$root/out/peers/data/d$MB.txt
[ -f "$data" ] || python3 "$H/gen.py" --mb "$MB" --seed 1 -o "$data"
unset DISPLAY
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")

run() { # label prefix cmd
  local label=$1 prefix=$2 cmd=$3
  local args=(--label "$label" --tty null --cmd "$cmd" --workdir "$R/run/$label")
  if [ -n "$prefix" ]; then args+=(--prefix "$prefix"); fi
  sync
  "${pin[@]}" python3 "$H/bench.py" flood --data "$data" --out "$R/flood.jsonl" "${args[@]}" >/dev/null
}
for i in $(seq "$ROUNDS"); do
  run cat "" "cat {port} > {log}"
  run headless '\d\d:\d\d:\d\d>\x20' "$root/bench/headless-peer.sh {port} {log}"
  CAPTURE=1 run headless-capture '\d\d:\d\d:\d\d>\x20' "$root/bench/headless-peer.sh {port} {log}"
done

capture=$(ls "$R"/run/headless-capture/quillon-data/logs/*.pcapng | head -1)
live_txt=$(ls "$R"/run/headless-capture/quillon-data/logs/*.txt | head -1)
python3 - "$capture" "$data" <<'PY'
import struct, sys
f = open(sys.argv[1], "rb").read()
sent = open(sys.argv[2], "rb").read()
at, got, packets, last = 0, bytearray(), 0, {}
back = 0
while at + 12 <= len(f):
    kind, length = struct.unpack_from("<II", f, at)
    if at + length > len(f): break
    if kind == 6:
        iface, hi, lo, cap = struct.unpack_from("<IIII", f, at + 8)
        t = (hi << 32) | lo
        body = f[at + 28: at + 28 + cap]
        opts = f[at + 28 + ((cap + 3) & ~3): at + length - 4]
        flags = 0
        o = 0
        while o + 4 <= len(opts):
            code, olen = struct.unpack_from("<HH", opts, o)
            if code == 0: break
            if code == 2: flags = struct.unpack_from("<I", opts, o + 4)[0]
            o += 4 + ((olen + 3) & ~3)
        if iface % 3 == 0 and flags & 3 == 1:
            got += body
            packets += 1
            if t < last.get(iface, 0): back += 1
            last[iface] = t
    at += length
print(f"capture: {len(f)} bytes of file, {packets} inbound packets, {len(got)} bytes, "
      f"{'equal to' if bytes(got) == sent else 'DIFFERENT from'} the {len(sent)} bytes sent; "
      f"times back: {back}")
PY

# Replay of that capture as fast as the pipeline takes it.
rdata=$R/replay-data
mkdir -p "$rdata/logs"
printf '[f_settings_0]\nlog_folder=%s\n' "$rdata/logs" >"$rdata/settings.ini"
start=$(date +%s.%N)
/usr/bin/time -f '%U %S' -o "$R/replay.cpu" "${pin[@]}" "$QUILLON_BIN" --headless \
  "replay:$capture?speed=max" --log-text --quiet --data-dir "$rdata"
end=$(date +%s.%N)
replay_txt=$(ls "$rdata"/logs/*.txt | head -1)
# Received lines only: the system lines of the two runs differ by design.
if cmp -s <(grep -av '^[0-9:]*> [A-Z]' "$live_txt") <(grep -av '^[0-9:]*> [A-Z]' "$replay_txt"); then
  same="byte for byte equal to"
else
  same="DIFFERENT from"
fi
python3 - "$R/flood.jsonl" "$start" "$end" "$R/replay.cpu" "$same" "$(stat -c %s "$data")" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
cat = None
print(f"{'receiver':18s} {'MB/s':>7s} {'x cat':>6s} {'CPU s/100MB':>12s} {'x cat CPU':>9s}  lines")
by = {}
for d in rows:
    per100 = 100e6 / d["bytes"]
    if d["label"] == "cat": cat = d
    v = d.get("verify") or {}
    lines = f"{v.get('intact')}/{v.get('sent')} intact, {v.get('lost')} lost" if v else "-"
    print(f"{d['label']:18s} {d['mbps']:7.1f} {d['mbps'] / cat['mbps']:6.2f} {d['cpu_s'] * per100:12.2f} "
          f"{d['cpu_s'] / cat['cpu_s']:9.2f}  {lines}")
    by.setdefault(d["label"], []).append(d)
off = [d["mbps"] for d in by["headless"]]
on = [d["mbps"] for d in by["headless-capture"]]
cpu_off = [d["cpu_s"] for d in by["headless"]]
cpu_on = [d["cpu_s"] for d in by["headless-capture"]]
ratios = sorted(b / a for a, b in zip(off, on))
print(f"capture on / off: drain x{statistics.median(ratios):.2f} median (lowest {ratios[0]:.2f}); "
      f"CPU s/100MB {statistics.median(cpu_off) * 100e6 / by['headless'][0]['bytes']:.2f} off, "
      f"{statistics.median(cpu_on) * 100e6 / by['headless'][0]['bytes']:.2f} on")
secs = float(sys.argv[3]) - float(sys.argv[2])
user, system = map(float, open(sys.argv[4]).read().split()[-2:])
mb = int(sys.argv[6]) / 1e6
live = statistics.median(on)
print(f"replay ?speed=max: {mb / secs:.1f} MB/s ({secs:.2f} s with start and exit, CPU {user + system:.2f} s) = "
      f"x{mb / secs / live:.2f} the live drain with capture, x{mb / secs / cat['mbps']:.2f} cat; "
      f"text log {sys.argv[5]} the live one's received lines")
PY
