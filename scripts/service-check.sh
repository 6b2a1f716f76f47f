#!/usr/bin/env bash
# service-check.sh [DEB]: runs the logger's services under a real systemd.
# Boots a minimal Debian 12 (debootstrap, kept in out/service-root) with
# systemd-nspawn, installs quillon-headless (DEB, or the one package.sh left
# in out/package/) and checks, as an administrator would:
#   - the device service on a pseudo-terminal pair with share_group=dialout:
#     it logs, the socket is srw-rw---- of group dialout, a member of dialout
#     uses it, the logs are group adm's and a member of adm reads them;
#   - the network service started with no server, the server started 60 s
#     later: logging begins with no restart of the process;
#   - logs of an earlier dynamic-user service are moved and given to _quillon;
#   - enabling the service of an adapter that is not plugged returns at once;
#   - systemd-analyze security of both units.
# Needs root, the Debian archive and a kernel that lets nspawn boot.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "service-check.sh: run it as root" >&2; exit 1; }
for tool in debootstrap systemd-nspawn; do
  command -v "$tool" >/dev/null ||
    apt-get install -y -q --no-install-recommends debootstrap systemd-container >/dev/null
done
deb=${1:-$(ls out/package/quillon-headless_*.deb 2>/dev/null | head -n1)}
[ -f "$deb" ] || { echo "service-check.sh: no package; run scripts/package.sh first" >&2; exit 1; }

mirror=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
  grep -E '^(URIs:|deb )' | grep -v security | head -n1 | awk '{print $2}' || true)
mirror=${mirror:-http://deb.debian.org/debian}
root=$PWD/out/service-root
if [ ! -x "$root/lib/systemd/systemd" ]; then
  rm -rf "$root"
  mkdir -p "$root"
  echo "== debootstrap bookworm from $mirror"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,socat,procps,passwd \
    bookworm "$root" "$mirror" >"$root.log" 2>&1 || {
    tail -n 20 "$root.log" >&2
    echo "service-check.sh: debootstrap failed" >&2
    exit 1
  }
fi

machine=quillon-check-$$
nspawn_pid=
leader=
stop() {
  [ -n "$nspawn_pid" ] && kill "$nspawn_pid" 2>/dev/null && wait "$nspawn_pid" 2>/dev/null || true
}
trap stop EXIT
systemd-nspawn -q -D "$root" --register=no --keep-unit -b --console=passive \
  --machine="$machine" >"$root.boot.log" 2>&1 &
nspawn_pid=$!
for _ in $(seq 1 100); do
  leader=$(pgrep -P "$nspawn_pid" 2>/dev/null | head -n1 || true)
  if [ -n "$leader" ] &&
    nsenter -t "$leader" -a /bin/systemctl is-system-running --wait >/dev/null 2>&1; then
    break
  fi
  sleep 0.2
done
[ -n "$leader" ] || { cat "$root.boot.log" >&2; echo "service-check.sh: no boot" >&2; exit 1; }
inside() { nsenter -t "$leader" -a /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
echo "== booted: $(inside systemctl --version | head -n1)"

cp "$deb" "$root/root/quillon-headless.deb"
# apt takes its dependencies; dpkg -i then installs this build even when the
# root holds one of the same version from an earlier run.
{ inside apt-get install -y -q --no-install-recommends /root/quillon-headless.deb &&
  inside dpkg -i /root/quillon-headless.deb; } >"$root.install.log" 2>&1 ||
  { tail -n 20 "$root.install.log" >&2; exit 1; }
echo "user: $(inside getent passwd _quillon)"

status=0
check() { # what, then a shell command run inside that must succeed
  local what=$1; shift
  if out=$(inside sh -c "$*" 2>&1); then echo "ok   $what"; else
    echo "FAIL $what"; echo "$out" | sed 's/^/     /'; status=1; fi
}

inside sh -c 'id reader >/dev/null 2>&1 || useradd -m -G adm reader
  id tech >/dev/null 2>&1 || useradd -m -G dialout tech
  systemctl stop quillon-headless@ttyQ0 ptypair labserver quillon-headless-net@lab 2>/dev/null
  rm -rf /var/lib/quillon/ttyQ0 /var/lib/quillon/lab /var/lib/private/quillon
  mkdir -p /etc/quillon
  sed "s|^;share=unix:.*|share=unix:/run/quillon/ttyQ0/port.sock|; s|^;share_group=.*|share_group=dialout|" \
    /usr/share/doc/quillon-headless/examples/example.ini > /etc/quillon/ttyQ0.ini
  printf "[f_settings_0]\nport=tcp://127.0.0.1:47777\ncrlf_one_line=1\n" > /etc/quillon/lab.ini
  systemd-run -q --unit=ptypair socat pty,raw,echo=0,link=/dev/ttyQ0,mode=660,group=dialout \
    pty,raw,echo=0,link=/dev/ttyQ1
  sleep 1'

echo "== the device service, an earlier dynamic user's logs first"
inside sh -c 'mkdir -p /etc/systemd/system/quillon-headless@ttyQ0.service.d
  printf "[Service]\nDynamicUser=yes\nUser=\nGroup=\n" > /etc/systemd/system/quillon-headless@ttyQ0.service.d/old.conf
  systemctl daemon-reload; systemctl start quillon-headless@ttyQ0; sleep 1
  printf "old layout line\r\n" > /dev/ttyQ1; sleep 1; systemctl stop quillon-headless@ttyQ0
  rm -r /etc/systemd/system/quillon-headless@ttyQ0.service.d; systemctl daemon-reload
  systemctl start quillon-headless@ttyQ0; sleep 1
  printf "hello from the device\r\n" > /dev/ttyQ1; sleep 1'
check "it runs" 'systemctl is-active quillon-headless@ttyQ0'
check "socket srw-rw---- _quillon dialout" \
  'stat -c "%A %U %G" /run/quillon/ttyQ0/port.sock | grep -qx "srw-rw---- _quillon dialout"'
check "logs folder and files of group adm" \
  'stat -c "%A %G" /var/lib/quillon/ttyQ0 | grep -qx "drwxr-x--- adm" &&
   stat -c "%A %U %G" /var/lib/quillon/ttyQ0/log_*.txt | grep -qx -- "-rw-r----- _quillon adm"'
check "an adm member reads the log" \
  'runuser -u reader -- cat /var/lib/quillon/ttyQ0/log_*.txt | grep -q "hello from the device"'
check "the earlier dynamic user's log was moved over" \
  'grep -q "old layout line" /var/lib/quillon/ttyQ0/log_*.txt'
check "nobody else reads it" '! runuser -u tech -- cat /var/lib/quillon/ttyQ0/log_*.txt 2>/dev/null'
check "a dialout member sends through the share" \
  '(printf "AT\r"; sleep 1) | runuser -u tech -- socat - UNIX-CONNECT:/run/quillon/ttyQ0/port.sock
   sleep 0.5; grep -q "\[unix 1\] AT{#0D}" /var/lib/quillon/ttyQ0/log_*.txt'
check "no system call was refused or killed" \
  '! journalctl -u quillon-headless@ttyQ0 --no-pager | grep -Eq "SYS|refused a system call|status=31"'

check "enable --now for an absent adapter returns at once" \
  'start=$(date +%s); timeout 20 systemctl enable --now quillon-headless@ttyNONE0 &&
   [ $(($(date +%s) - start)) -lt 5 ] && ! systemctl is-active -q quillon-headless@ttyNONE0;
   s=$?; systemctl disable -q quillon-headless@ttyNONE0; exit $s'

echo "== the network service, its server 60 s late"
inside systemctl start quillon-headless-net@lab
sleep 60
inside systemd-run -q --unit=labserver sh -c \
  'for i in 1 2 3; do printf "server line %s\r\n" $i; sleep 0.5; done | socat - TCP-LISTEN:47777,reuseaddr'
sleep 12
check "logging began" 'grep -q "server line 3" /var/lib/quillon/lab/log_*.txt ||
  { journalctl -u labserver -u quillon-headless-net@lab --no-pager | tail -n 8; false; }'
check "one waiting line" '[ "$(grep -c "127.0.0.1:47777: Connection refused. Waiting for it to answer" /var/lib/quillon/lab/log_*.txt)" = 1 ]'
check "no restart of the process" \
  'systemctl show -p NRestarts quillon-headless-net@lab | grep -qx NRestarts=0'

echo "== systemd-analyze security"
for unit in quillon-headless@ttyQ0.service quillon-headless-net@lab.service; do
  echo "$unit: $(inside systemd-analyze security --no-pager "$unit" | tail -n1 | sed 's/.*: //')"
done
[ "$status" -eq 0 ] && echo "service-check.sh: all passed"
exit $status
