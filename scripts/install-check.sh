#!/usr/bin/env bash
# install-check.sh [DIR]: installs the packages of DIR (default out/package)
# into a fresh Debian 12 chroot (made once with debootstrap in out/chroot,
# kept for the next run) with apt-get, as a machine that never built Quillon
# would: first quillon-headless alone, counting the packages it pulls in and
# running the logger from settings in /etc/quillon/, then quillon beside it.
# The maintainer scripts run against a stand-in systemctl that records its
# calls; purging both packages must leave no state. Needs root and the Debian
# archive.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-out/package}
headless=$(ls "$dir"/quillon-headless_*.deb | head -n1)
window=$(ls "$dir"/quillon_*.deb | head -n1)
root=out/chroot
command -v debootstrap >/dev/null || apt-get install -y -q --no-install-recommends debootstrap
[ -x "$root/usr/bin/apt-get" ] ||
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null

cp "$headless" "$window" "$root/tmp/"
hname=$(basename "$headless")
wname=$(basename "$window")
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"
}
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc" || true
trap 'mountpoint -q "$root/proc" && umount "$root/proc"' EXIT

# Back to the bare system: both packages and what they pulled in go.
in_root dpkg --purge quillon quillon-headless >/dev/null 2>&1 || true
in_root apt-get update -q >/dev/null
in_root apt-get autoremove --purge -y -q >/dev/null
in_root apt-get install -y -q --no-install-recommends man-db >/dev/null

# systemd does not run in the chroot: a stand-in records what the scripts ask.
mkdir -p "$root/run/systemd/system"
[ ! -e "$root/usr/bin/systemctl" ] || grep -q stand-in "$root/usr/bin/systemctl"
cat > "$root/usr/bin/systemctl" <<'STUB'
#!/bin/sh
# stand-in of install-check.sh
echo "systemctl $*" >> /tmp/systemctl.log
STUB
chmod 755 "$root/usr/bin/systemctl"
rm -f "$root/tmp/systemctl.log"

installed() { in_root dpkg-query -W -f='${db:Status-Status}\n' | grep -c '^installed$'; }
before=$(installed)
echo "== apt-get install ./$hname"
in_root apt-get install -y -q --no-install-recommends "/tmp/$hname" | tail -n 2
after=$(installed)
echo "== packages installed: $before before, $after after quillon-headless ($((after - before)) new)"
graphics=$(in_root dpkg-query -W -f='${Package}\n' |
  grep -E '^(libqt6gui|libqt6widgets|libqt6opengl|libqt6svg|libx11|libxcb|libgl1|libglx|libopengl|libegl|libgbm|libdrm|mesa|libllvm|libfontconfig|fonts-)' || true)
if [ -n "$graphics" ]; then
  echo "quillon-headless pulled in graphics packages:" $graphics >&2
  exit 1
fi
echo "no X, GL or Qt GUI package installed"
echo "== systemctl calls of the install"
cat "$root/tmp/systemctl.log"

echo "== quillon-headless --version"
in_root quillon-headless --version
echo "== man quillon-headless"
in_root man -P cat quillon-headless | head -n 8
echo "== /etc/quillon"
ls "$root/etc/quillon"
echo "== the logger from /etc/quillon/demo.ini for 2 s"
cat > "$root/etc/quillon/demo.ini" <<'INI'
[f_settings_0]
baudrate=9600
crlf_one_line=1
log_enable=1
log_folder=/tmp/quillon-logs
INI
rm -rf "$root/tmp/quillon-logs" "$root/tmp/quillon-check"
mkdir -p "$root/tmp/quillon-logs"
in_root quillon-headless --demo --settings /etc/quillon/demo.ini --data-dir /tmp/quillon-check \
  --quit-after 2 | head -n 3
ls "$root/tmp/quillon-logs/"
grep -q "Monitoring started (demo, 9600, 8, N, 1)" "$root"/tmp/quillon-logs/log_*.txt
echo "the text log names the baud rate of /etc/quillon/demo.ini"

echo "== apt-get install ./$wname beside it"
in_root apt-get install -y -q --no-install-recommends "/tmp/$wname" | tail -n 2
echo "== packages installed: $(installed) with quillon too"
echo "== quillon --version"
in_root quillon --version
echo "== quillon --headless --demo (handed to quillon-headless) for 1 s"
in_root quillon --headless --demo --data-dir /tmp/quillon-check --quit-after 1 | head -n 1
echo "== quillon without a display"
set +e
in_root quillon --demo --data-dir /tmp/quillon-check
echo "status $?"
set -e
echo "== quillon -platform offscreen --demo --quit-after 1"
in_root quillon -platform offscreen --demo --data-dir /tmp/quillon-check --quit-after 1
echo "status $?"
echo "== files"
in_root dpkg -L quillon-headless quillon | grep -E 'bin/|etc/|\.desktop|metainfo|man1|systemd|icons.*svg'

echo "== reinstalled as an upgrade, then purged"
mkdir -p "$root/var/lib/private/quillon/ttyUSB0"
ln -sfn private/quillon "$root/var/lib/quillon"
rm -f "$root/tmp/systemctl.log"
in_root apt-get install -y -q --reinstall "/tmp/$hname" >/dev/null
# Settings an administrator wrote stay theirs (dpkg keeps such files); this
# check's own goes first.
rm -f "$root/etc/quillon/demo.ini"
in_root dpkg --purge quillon quillon-headless >/dev/null
cat "$root/tmp/systemctl.log"
for left in /var/lib/quillon /var/lib/private/quillon /etc/quillon; do
  if [ -e "$root$left" ] || [ -L "$root$left" ]; then
    echo "purge left $left" >&2
    exit 1
  fi
done
echo "purge left no state"
