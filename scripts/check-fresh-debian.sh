#!/usr/bin/env bash
# Runs one of the README's two commands for a fresh machine the way a new
# user would: in a minimal Debian 12 made for the purpose
# (debootstrap --variant=minbase bookworm), with only this machine's network
# settings copied in, on a clone of the last commit.
#   scripts/check-fresh-debian.sh run|test [dir]
#   scripts/check-fresh-debian.sh mirror
# run:  scripts/setup.sh && scripts/build.sh all && scripts/run.sh
# test: scripts/setup.sh && scripts/test.sh all
# mirror: prints the Debian mirror and proxy that run and test would use, and
# exits (no root needed).
# The mirror and proxy are this machine's, as apt is configured (apt-config:
# its sources lists and Acquire::http(s)::Proxy; APT_CONFIG is honoured).
# dir (default /var/tmp/fresh-debian-<run|test>) is made anew; the command's
# output goes to <dir>.log. Needs root. Not part of the test command: it
# downloads a whole system and builds everything from nothing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Prints "URI SUITE COMPONENTS..." for each binary-package source in the
# one-line (.list) files and deb822 (.sources) files given.
apt_source_entries() {
  local file
  for file in "$@"; do
    [ -f "$file" ] || continue
    case "$file" in
      *.sources) deb822_entries "$file" ;;
      *) one_line_entries "$file" ;;
    esac
  done
}

# "deb [options] URI SUITE COMPONENTS..." lines.
one_line_entries() {
  sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$1" | awk '$1 == "deb" && NF >= 4 { $1 = ""; sub(/^ /, ""); print }'
}

# Stanzas of Types/URIs/Suites/Components fields; each URI with each suite.
deb822_entries() {
  awk '
    function trimmed(text) {
      gsub(/^[ \t]+|[ \t]+$/, "", text)
      return text
    }
    function flush(   t, u, s, n_types, n_uris, n_suites, types, uris, suites, binary) {
      if (tolower(field["enabled"]) != "no") {
        n_types = split(field["types"], types)
        for (t = 1; t <= n_types; t++) if (types[t] == "deb") binary = 1
        if (binary) {
          n_uris = split(field["uris"], uris)
          n_suites = split(field["suites"], suites)
          for (u = 1; u <= n_uris; u++)
            for (s = 1; s <= n_suites; s++) print uris[u], suites[s], field["components"]
        }
      }
      delete field
      key = ""
    }
    /^#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { if (key != "") field[key] = field[key] " " trimmed($0); next }
    {
      key = tolower(trimmed(substr($0, 1, index($0, ":") - 1)))
      field[key] = trimmed(substr($0, index($0, ":") + 1))
    }
    END { flush() }
  ' "$1"
}

# The first Debian archive with the main component that debootstrap can
# read: one that lists bookworm, else one of another Debian release (a
# mirror carries all of them). Not the security or updates archives, whose
# suites have a suffix.
debian_mirror() {
  awk '
    BEGIN {
      split("buster bullseye bookworm trixie forky duke sid oldoldstable oldstable stable testing unstable", names)
      for (i in names) release[names[i]] = 1
    }
    $1 !~ /^(https?|file):/ { next }
    {
      main = 0
      for (i = 3; i <= NF; i++) if ($i == "main") main = 1
    }
    main && $2 == "bookworm" && bookworm == "" { bookworm = $1 }
    main && ($2 in release) && other == "" { other = $1 }
    END {
      if (bookworm != "") print bookworm
      else if (other != "") print other
      else exit 1
    }
  '
}

# Sets `mirror`, `http_proxy` and `https_proxy` from apt's configuration, or
# fails saying what apt has.
read_apt_network() {
  local sourcelist sourceparts apt_http_proxy apt_https_proxy
  eval "$(apt-config shell sourcelist Dir::Etc::sourcelist/f sourceparts Dir::Etc::sourceparts/d \
    apt_http_proxy Acquire::http::Proxy apt_https_proxy Acquire::https::Proxy)"
  local lists=("${sourcelist:-/etc/apt/sources.list}")
  if [ -d "${sourceparts:-}" ]; then
    local part
    # apt reads the parts in C order of their names.
    while IFS= read -r part; do lists+=("$part"); done < <(
      find "${sourceparts%/}" -maxdepth 1 \( -name '*.list' -o -name '*.sources' \) | LC_ALL=C sort)
  fi
  if ! mirror=$(apt_source_entries "${lists[@]}" | debian_mirror); then
    echo "$0: apt's sources name no Debian archive with bookworm (or another Debian release) and" \
      "its main component over http, https or file, for debootstrap to fetch bookworm from." \
      "Read: ${lists[*]}. Add one, e.g. 'deb http://<your mirror>/debian bookworm main'." >&2
    return 1
  fi
  # As in apt: https falls back to the http setting.
  http_proxy=$(proxy_in_use "${apt_http_proxy:-}" "${http_proxy:-}")
  https_proxy=$(proxy_in_use "${apt_https_proxy:-${apt_http_proxy:-}}" "${https_proxy:-}")
}

# The proxy apt uses: its setting $1 (DIRECT or false: none) over the
# environment's $2.
proxy_in_use() {
  case "$1" in
    "") echo "$2" ;;
    DIRECT | false) echo "" ;;
    *) echo "$1" ;;
  esac
}

which=${1:-}
case "$which" in
  run) command='scripts/setup.sh && scripts/build.sh all && scripts/run.sh' ;;
  test) command='scripts/setup.sh && scripts/test.sh all' ;;
  mirror)
    read_apt_network || exit 2
    echo "mirror: $mirror"
    echo "http_proxy: ${http_proxy:-none}"
    echo "https_proxy: ${https_proxy:-none}"
    exit 0
    ;;
  *) echo "usage: $0 run|test [dir] | mirror" >&2; exit 2 ;;
esac
dir=${2:-/var/tmp/fresh-debian-$which}
log=$dir.log
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (debootstrap, chroot, mount)" >&2; exit 2; }
read_apt_network || exit 2
# debootstrap fetches through apt's proxy too.
if [ -n "$http_proxy" ]; then export http_proxy; else unset http_proxy; fi
if [ -n "$https_proxy" ]; then export https_proxy; else unset https_proxy; fi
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
echo "== debootstrap from $mirror" | tee "$log"
debootstrap --variant=minbase bookworm "$dir" "$mirror" >>"$log" 2>&1

# The network settings: name resolution, and the certificate authorities and
# pip settings that this machine's connection needs (the authorities join the
# system's list when setup installs ca-certificates).
cp /etc/resolv.conf /etc/hosts "$dir/etc/"
if [ -d /usr/local/share/ca-certificates ]; then
  mkdir -p "$dir/usr/local/share/ca-certificates"
  cp -r /usr/local/share/ca-certificates/. "$dir/usr/local/share/ca-certificates/"
fi
[ -f /etc/pip.conf ] && cp /etc/pip.conf "$dir/etc/pip.conf"
# The new system's apt goes through the same proxy.
if [ -n "${http_proxy:-}${https_proxy:-}" ]; then
  {
    [ -z "${http_proxy:-}" ] || echo "Acquire::http::Proxy \"$http_proxy\";"
    [ -z "${https_proxy:-}" ] || echo "Acquire::https::Proxy \"$https_proxy\";"
  } >"$dir/etc/apt/apt.conf.d/01proxy-of-the-host"
fi
for m in "${mounts[@]}"; do mount --bind "/$m" "$dir/$m"; done

git clone -q "$root" "$dir/root/clone"
echo "== $command" | tee -a "$log"
status=0
chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  bash -c "cd /root/clone && $command" >>"$log" 2>&1 || status=$?
echo "== exit status $status (log: $log)"
exit "$status"
