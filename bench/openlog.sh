#!/usr/bin/env bash
# openlog.sh: a text log of MB megabytes made from the harness's flood data
# (gen.py's lines, each stamped as the text log stamps it: "HH:MM:SS.mmm> "),
# opened by bench_openlog beside `grep -c ''` and lnav on the same file, with
# the file in the page cache (read once first), and again from the disk
# (the file's cached pages dropped before each run, posix_fadvise DONTNEED on
# that file only):
#   - time to the first screen (50 lines readable) and to the whole index,
#     whose rate is set against grep's;
#   - a find of a line near the end (from the first line and from the last);
#   - peak and resident memory;
# then the same bytes as a binary log and as a capture, a 2 GiB single line
# (a sparse file) and a file of binary junk.
#
# lnav is only a peer of this bench, not of the tests: install it with
# `apt-get install -y lnav` (Debian); it is left out when missing. It runs
# non-interactively (lnav -n), with a HOME of its own under out/.
#
# bench_openlog is built with the benchmarks (cmake -B build -DQUILLON_BENCH=ON,
# or BIN=another build's bench_openlog):
#   MB=1000 bench/openlog.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
H=${PEERS:-$root/../shared/bench-peers}
[ -d "$H" ] || H=$root/../../shared/bench-peers
MB=${MB:-1000}
BIN=${BIN:-$root/build/bench/bench_openlog}
[ -x "$BIN" ] || { echo "build bench_openlog first (see the header of $0)" >&2; exit 2; }
R=$root/out/openlog/$(date +%Y%m%d-%H%M%S)
D=$root/out/openlog/data
mkdir -p "$R" "$D"
log=$D/log_20270105_03.txt
if [ ! -f "$log" ]; then
  # A stamped line is 14 bytes longer than gen.py's: ask for 79 % of MB.
  python3 "$H/gen.py" --mb "$(python3 -c "print($MB * 0.79)")" --seed 1 -o "$D/raw.txt"
  # 20 lines a millisecond from 03:00:00, as a flood of 1 MB/s would give.
  perl -ne 'my $ms = int($. / 20); printf("%02d:%02d:%02d.%03d> %s", 3 + int($ms / 3600000) % 24,
            int($ms / 60000) % 60, int($ms / 1000) % 60, $ms % 1000, $_)' "$D/raw.txt" > "$log"
  rm -f "$D/raw.txt"
fi
lines=$(grep -c '' "$log")
# A line near the end: its sequence number is unique in gen.py's data.
target=$(sed -n "$((lines - 1000))p" "$log" | cut -d' ' -f2)
echo "file $log: $(stat -c %s "$log") bytes, $lines lines; find '> $target '" | tee "$R/summary.txt"
cold() { python3 -c 'import os, sys; os.posix_fadvise(os.open(sys.argv[1], os.O_RDONLY), 0, 0, os.POSIX_FADV_DONTNEED)' "$1"; }

for cache in warm disk; do
  if [ $cache = warm ]; then cat "$log" > /dev/null; fi
  {
    echo "== grep -c '' ($cache)"
    [ $cache = disk ] && cold "$log"
    /usr/bin/time -f "grep_s %e grep_peak_rss_kib %M" grep -c '' "$log" 2>&1 | tail -1
    echo "== bench_openlog ($cache)"
    [ $cache = disk ] && cold "$log"
    /usr/bin/time -f "process_s %e process_peak_rss_kib %M" "$BIN" "$log" --find "> $target " 2>&1
  } | tee -a "$R/summary.txt"
done
cat "$log" > /dev/null

if command -v lnav > /dev/null; then
  mkdir -p "$R/lnav-home"
  # Seconds until lnav has printed 50 lines, and until the found line shows.
  HOME=$R/lnav-home python3 - "$log" "$target" <<'EOF' | tee -a "$R/summary.txt"
import subprocess, sys, time
log, target = sys.argv[1], sys.argv[2]
def until(cmd, done):
    t = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    n = 0
    for line in p.stdout:
        n += 1
        if done(n, line):
            break
    s = time.monotonic() - t
    p.kill(); p.wait()
    return s
print("== lnav -n")
print("lnav_first_screen_s %.2f" % until(["lnav", "-n", log], lambda n, l: n >= 50))
print("lnav_found_line_s %.2f" % until(["lnav", "-n", "-c", ":filter-in > %s " % target, log],
                                      lambda n, l: target.encode() in l))
EOF
else
  echo "lnav not installed: left out" | tee -a "$R/summary.txt"
fi

# The same bytes as a binary log of 4 KiB records (what a flood's reads give).
bin=$D/log_20270105_03.bin
[ -f "$bin" ] || perl -e 'binmode STDIN; binmode STDOUT;
  while (read(STDIN, my $b, 4096)) { print pack("V", length $b), $b }' < "$log" > "$bin"
cat "$bin" > /dev/null
echo "== bench_openlog $(basename "$bin") (warm)" | tee -a "$R/summary.txt"
/usr/bin/time -f "process_s %e process_peak_rss_kib %M" "$BIN" "$bin" --find "> $target " 2>&1 |
  tee -a "$R/summary.txt"

# The same bytes as a capture: 4 KiB packets received on the first port,
# 20 ms apart (section header, three interfaces, enhanced packet blocks).
cap=$D/log_20270105_03.pcapng
[ -f "$cap" ] || python3 - "$log" "$cap" <<'EOF'
import struct, sys
def block(kind, body):
    body += b"\0" * (-len(body) % 4)
    n = len(body) + 12
    return struct.pack("<II", kind, n) + body + struct.pack("<I", n)
with open(sys.argv[1], "rb") as src, open(sys.argv[2], "wb") as out:
    out.write(block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1)))
    for _ in range(3):
        out.write(block(1, struct.pack("<HHI", 147, 0, 0)))
    us = 1798340400 * 1000000
    # epb_flags: inbound; then the end of the options.
    flags = struct.pack("<HHI", 2, 4, 1) + struct.pack("<HH", 0, 0)
    while chunk := src.read(4096):
        out.write(block(6, struct.pack("<IIIII", 0, us >> 32, us & 0xFFFFFFFF, len(chunk), len(chunk))
                        + chunk + b"\0" * (-len(chunk) % 4) + flags))
        us += 20000
EOF
cat "$cap" > /dev/null
echo "== bench_openlog $(basename "$cap") (warm)" | tee -a "$R/summary.txt"
/usr/bin/time -f "process_s %e process_peak_rss_kib %M" "$BIN" "$cap" --find "> $target " 2>&1 |
  tee -a "$R/summary.txt"

# Damaged files: one line of 2 GiB (holes read as NUL), then junk.
long=$D/long-line.txt
[ -f "$long" ] || { truncate -s 2G "$long"; printf 'end\r\n' >> "$long"; }
junk=$D/junk.txt
[ -f "$junk" ] || head -c 200000000 /dev/urandom > "$junk"
for f in "$long" "$junk"; do
  echo "== bench_openlog $(basename "$f")"
  /usr/bin/time -f "process_s %e process_peak_rss_kib %M" "$BIN" "$f" --find "end" 2>&1
done | tee -a "$R/summary.txt"
echo "summary: $R/summary.txt"
