#!/usr/bin/env bash
# netport.sh: the headless logger reading a pseudo-terminal flood through
# ser2net on loopback (rfc2217:// and tcp://), beside cat and the logger on
# the pseudo-terminal itself in the same run (harness in ../shared/bench-peers or
# $PEERS). Results go to out/netport/<stamp>/ and a summary table is printed;
# the receiver's CPU includes ser2net's.
#   MB=100 RUNS=1 bench/netport.sh
#   BUFSIZE=65536 bench/netport.sh     ser2net with larger buffers (default 64 bytes)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
H=${PEERS:-$root/../shared/bench-peers}
# From a worktree the shared folder sits one level further up.
[ -d "$H" ] || H=$root/../../shared/bench-peers
MB=${MB:-100}
RUNS=${RUNS:-1}
R=$root/out/netport/$(date +%Y%m%d-%H%M%S)
mkdir -p "$R" "$root/out/peers/data" "$root/out/netport/run"
export QUILLON_BIN=${QUILLON_BIN:-$root/build/app/quillon}
[ -x "$QUILLON_BIN" ] || scripts/build.sh build >/dev/null
command -v ser2net >/dev/null || { echo "ser2net is missing: scripts/deps.sh" >&2; exit 1; }
data=$root/out/peers/data/d$MB.txt
[ -f "$data" ] || python3 "$H/gen.py" --mb "$MB" --seed 1 -o "$data"
unset DISPLAY

run() { # label prefix cmd
  local label=$1 prefix=$2 cmd=$3
  local args=(--label "$label" --tty null --cmd "$cmd" --workdir "$root/out/netport/run/$label")
  if [ -n "$prefix" ]; then args+=(--prefix "$prefix"); fi
  python3 "$H/bench.py" flood --data "$data" --out "$R/flood.jsonl" "${args[@]}" | cut -c1-300
}
stamp='\d\d:\d\d:\d\d>\x20'
# The binary log against the data sent: a line cut by the line time-out (a
# pause of the flood) still has every byte there.
binary_check() { # label
  python3 - "$data" "$root/out/netport/run/$1/quillon-data/logs" "$1" <<'PY'
import glob, struct, sys
sent = open(sys.argv[1], "rb").read()
got = bytearray()
for name in sorted(glob.glob(sys.argv[2] + "/*.bin")):
    b = open(name, "rb").read()
    at = 0
    while at + 4 <= len(b):
        n = struct.unpack_from("<I", b, at)[0]
        got += b[at + 4:at + 4 + n]
        at += 4 + n
if bytes(got) == sent:
    print(f"{sys.argv[3]}: binary log byte-exact, {len(got)} bytes")
else:
    diff = next((i for i in range(min(len(got), len(sent))) if got[i] != sent[i]), min(len(got), len(sent)))
    print(f"{sys.argv[3]}: binary log DIFFERS: {len(got)} of {len(sent)} bytes, first difference at {diff}")
PY
}
for i in $(seq "$RUNS"); do
  run cat "" "cat {port} > {log}"
  run quillon-pty "$stamp" "$root/bench/headless-peer.sh {port} {log}"
  run quillon-rfc2217 "$stamp" "$root/bench/netport-peer.sh rfc2217 {port} {log}"
  binary_check quillon-rfc2217
  run quillon-tcp "$stamp" "$root/bench/netport-peer.sh tcp {port} {log}"
  binary_check quillon-tcp
done
uptime
python3 "$H/summarize.py" "$R"
