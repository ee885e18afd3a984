#!/usr/bin/env bash
# Runs one of the README's two commands for a fresh machine the way a new
# user would: in a minimal Debian 12 made for the purpose
# (debootstrap --variant=minbase bookworm), with only this machine's network
# settings copied in, on a clone of the last commit.
#   scripts/check-fresh-debian.sh run|test [dir]
# run:  scripts/setup.sh && scripts/build.sh all && scripts/run.sh
# test: scripts/setup.sh && scripts/test.sh all
# dir (default /var/tmp/fresh-debian-<run|test>) is made anew; the command's
# output goes to <dir>.log. Needs root. Not part of the test command: it
# downloads a whole system and builds everything from nothing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
which=${1:-}
case "$which" in
  run) command='scripts/setup.sh && scripts/build.sh all && scripts/run.sh' ;;
  test) command='scripts/setup.sh && scripts/test.sh all' ;;
  *) echo "usage: $0 run|test [dir]" >&2; exit 2 ;;
esac
dir=${2:-/var/tmp/fresh-debian-$which}
log=$dir.log
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (debootstrap, chroot, mount)" >&2; exit 2; }
command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap; }

mounts=(proc sys dev dev/pts)
unmount() {
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    mountpoint -q "$dir/${mounts[i]}" && umount "$dir/${mounts[i]}"
  done
  return 0
}
trap unmount EXIT

unmount
rm -rf "$dir"
debootstrap --variant=minbase bookworm "$dir" http://deb.debian.org/debian >"$log" 2>&1

# The network settings: name resolution, and the certificate authorities and
# pip settings that this machine's connection needs (the authorities join the
# system's list when setup installs ca-certificates).
cp /etc/resolv.conf /etc/hosts "$dir/etc/"
if [ -d /usr/local/share/ca-certificates ]; then
  mkdir -p "$dir/usr/local/share/ca-certificates"
  cp -r /usr/local/share/ca-certificates/. "$dir/usr/local/share/ca-certificates/"
fi
[ -f /etc/pip.conf ] && cp /etc/pip.conf "$dir/etc/pip.conf"
for m in "${mounts[@]}"; do mount --bind "/$m" "$dir/$m"; done

git clone -q "$root" "$dir/root/clone"
echo "== $command" | tee -a "$log"
status=0
chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  bash -c "cd /root/clone && $command" >>"$log" 2>&1 || status=$?
echo "== exit status $status (log: $log)"
exit "$status"
