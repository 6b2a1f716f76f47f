#!/usr/bin/env bash
# idle_cpu.sh [SECONDS]: CPU use and wake-ups of Quillon with a silent port
# open and its window shown under Xvfb, measured over SECONDS (default 30).
# HEADLESS=1 measures the headless logger instead, text and binary logs on.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
bin=${QUILLON_BIN:-build/app/quillon}
exec python3 - "$bin" "$secs" <<'PY'
import os, pty, subprocess, sys, time, tty, tempfile
bin, secs = sys.argv[1], float(sys.argv[2])
m, s = pty.openpty(); tty.setraw(s)
os.set_inheritable(m, False); os.set_inheritable(s, False)
d = tempfile.mkdtemp()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                        stdout=subprocess.PIPE)
disp = ":" + xvfb.stdout.readline().decode().strip()
env = dict(os.environ, DISPLAY=disp, LC_ALL="C")
args = [bin, os.ttyname(s), "--start", "--data-dir", d]
if os.environ.get("HEADLESS") == "1":
    args = [bin, "--headless", os.ttyname(s), "--log-text", "--log-binary", "--quiet", "--data-dir", d]
p = subprocess.Popen(args, env=env, stderr=subprocess.DEVNULL)
time.sleep(3)
def sample():
    st = open("/proc/%d/stat" % p.pid).read().rsplit(")", 1)[1].split()
    ticks = int(st[11]) + int(st[12])
    sw = 0
    for t in os.listdir("/proc/%d/task" % p.pid):
        for l in open("/proc/%d/task/%s/status" % (p.pid, t)):
            if l.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                sw += int(l.split()[1])
    return ticks, sw
t0, w0 = sample(); a = time.time()
time.sleep(secs)
t1, w1 = sample(); b = time.time()
hz = os.sysconf("SC_CLK_TCK")
print("idle %.0f s: cpu %.3f %% of one core, %.1f wake-ups/s" %
      (b - a, 100.0 * (t1 - t0) / hz / (b - a), (w1 - w0) / (b - a)))
p.terminate(); p.wait(); xvfb.terminate()
PY
