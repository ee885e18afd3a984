#!/usr/bin/env bash
# The Debian mirror and proxy that check-fresh-debian.sh takes from apt's
# configuration. Each case is a small apt tree (APT_CONFIG points apt-config
# at it, so the machine's own sources play no part) and what
# `check-fresh-debian.sh mirror` answers for it.
set -euo pipefail
script=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/check-fresh-debian.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/fresh-debian-mirror.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# An empty apt tree named $1; `put FILE` writes standard input to its etc/apt/FILE.
new_tree() {
  tree=$work/$1
  mkdir -p "$tree/etc/apt/sources.list.d" "$tree/etc/apt/apt.conf.d"
  echo "Dir \"$tree/\";" >"$tree/apt.conf"
}
put() { cat >"$tree/etc/apt/$1"; }

# The script's answer for the current tree: status $1 and output $2 (for a
# failure, a part of its message).
expect() {
  local status=0 output
  output=$(APT_CONFIG=$tree/apt.conf http_proxy='' https_proxy='' bash "$script" mirror 2>&1) || status=$?
  if [ "$status" -ne "$1" ] || [[ "$output" != *"$2"* ]]; then
    echo "FAIL $(basename "$tree"): status $status, output:"
    echo "$output" | sed 's/^/  /'
    echo "  expected status $1 and: $2" | sed '2,$s/^/  /'
    failures=$((failures + 1))
  fi
}
answer() { printf 'mirror: %s\nhttp_proxy: %s\nhttps_proxy: %s' "$1" "$2" "$3"; }

# deb822 as Debian 12 installs it: the main archive beside updates and security.
new_tree deb822_of_a_debian_install
put sources.list.d/debian.sources <<'SOURCES'
Types: deb
# a comment inside the stanza
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
SOURCES
expect 0 "$(answer http://mirror.example/debian none none)"

# One-line sources: comments, deb-src and options in brackets are passed over.
new_tree one_line_with_options
put sources.list <<'SOURCES'
# deb http://commented.example/debian bookworm main
deb-src http://source-only.example/debian bookworm main
deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] https://one-line.example/debian/ bookworm main contrib
SOURCES
expect 0 "$(answer https://one-line.example/debian/ none none)"

# Source packages, a disabled stanza, a source without main, schemes
# debootstrap cannot fetch and files apt does not read are passed over; the
# parts are read in the order of their names, after sources.list.
new_tree skipped_sources
put sources.list <<'SOURCES'
deb mirror+file:/etc/apt/mirrors.txt bookworm main
SOURCES
put sources.list.d/a.sources <<'SOURCES'
Types: deb-src
URIs: http://source-only.example/debian
Suites: bookworm
Components: main

Enabled: no
Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main

Types: deb-src deb
URIs: cdrom:/media http://second-uri.example/debian
Suites: bookworm
Components: contrib
 main
SOURCES
put sources.list.d/b.list.disabled <<'SOURCES'
deb http://not-read.example/debian bookworm main
SOURCES
put sources.list.d/c.list <<'SOURCES'
deb http://later.example/debian bookworm main
SOURCES
expect 0 "$(answer http://second-uri.example/debian none none)"

# Bookworm wins over an earlier source of another release; without bookworm
# another Debian release's archive serves.
new_tree bookworm_first
put sources.list <<'SOURCES'
deb http://trixie.example/debian trixie main
deb http://bookworm.example/debian bookworm main
SOURCES
expect 0 "$(answer http://bookworm.example/debian none none)"
new_tree another_release
put sources.list <<'SOURCES'
deb http://trixie.example/debian trixie main
SOURCES
expect 0 "$(answer http://trixie.example/debian none none)"

# No Debian main archive: only security, another distribution, or nothing.
new_tree no_debian_archive
put sources.list.d/other.sources <<'SOURCES'
Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main

Types: deb
URIs: https://other.example/node
Suites: nodistro
Components: main
SOURCES
expect 2 "apt's sources name no Debian archive"
new_tree no_sources
expect 2 "apt's sources name no Debian archive"

# apt's proxy: https takes the http one unless it has its own; DIRECT is none.
new_tree http_proxy
put sources.list <<<'deb http://mirror.example/debian bookworm main'
put apt.conf.d/10proxy <<<'Acquire::http::Proxy "http://proxy.example:3128/";'
expect 0 "$(answer http://mirror.example/debian http://proxy.example:3128/ http://proxy.example:3128/)"
new_tree separate_proxies
put sources.list <<<'deb http://mirror.example/debian bookworm main'
put apt.conf.d/10proxy <<'CONF'
Acquire::http::Proxy "DIRECT";
Acquire::https::Proxy "http://tls-proxy.example:8080";
CONF
expect 0 "$(answer http://mirror.example/debian none http://tls-proxy.example:8080)"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
