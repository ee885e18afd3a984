#!/bin/sh
# Builds a source with the pass from two different build directories and
# requires the same manifest, keys included.
#   same_keys_elsewhere.sh <plugin> <source> <source root> <include dir>
set -eu
plugin=$1 source=$2 root=$3 include=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for build in first/build second/elsewhere/build; do
  mkdir -p "$work/$build"
  (cd "$work/$build" && clang++-19 -O2 -fPIC -c -o out.o -I"$include" "$source" \
    -fpass-plugin="$plugin" -fplugin="$plugin" \
    -mllvm -metering-manifest-dir="$work/$build/manifests" -mllvm -metering-source-root="$root")
done
diff -r "$work/first/build/manifests" "$work/second/elsewhere/build/manifests"
test -n "$(find "$work/first/build/manifests" -name '*.manifest')"
