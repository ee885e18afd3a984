#!/usr/bin/env bash
# Builds the hosts of installed_host/ against an installed plug-in, from a
# copy outside the source tree, and runs them: a budget of 5 must end each
# with status 87 (the budget reached the plug-in), a large one with status 0
# (the host saw the counters move).
#   check_installed_host.sh cmake|pkg-config PREFIX WORK READELF COPIES CC [FLAGS [RUNNER...]]
# COPIES: yes when the linked host's link must copy the globals into it
# (copy relocations), no when it must not, any. FLAGS: compiler and linker
# flags (one word list); RUNNER: how to run a program of the target.
set -euo pipefail
way=$1 prefix=$2 work=$3 readelf=$4 copies=$5 cc=$6
flags=${7:-}
runner=("${@:8}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

rm -rf "$work"
mkdir -p "$work"
cp -r "$here/installed_host" "$work/src"
build=$work/build
case "$way" in
  cmake)
    # Ninja, which the project's own build needs: a fresh machine has no make.
    cmake -G Ninja -S "$work/src" -B "$build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" ||
      { cat "$work/configure.log"; exit 1; }
    cmake --build "$build"
    ;;
  pkg-config)
    export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
    mkdir -p "$build"
    read -ra cflags <<<"$flags $(pkg-config --cflags vector_search_plugin)"
    read -ra libs <<<"$(pkg-config --libs vector_search_plugin)"
    libdir=$(pkg-config --variable=libdir vector_search_plugin)
    plugin=$(pkg-config --variable=plugin vector_search_plugin)
    "$cc" "${cflags[@]}" -o "$build/linked_host" "$work/src/linked_host.c" "${libs[@]}" -Wl,-rpath,"$libdir"
    "$cc" "${cflags[@]}" -DPLUGIN_PATH="\"$plugin\"" -o "$build/dlopen_host" "$work/src/dlopen_host.c" -ldl
    ;;
  *) echo "unknown way $way" >&2; exit 2 ;;
esac

copy_relocations=$("$readelf" -r --wide "$build/linked_host" | grep -c '_COPY ' || true)
echo "linked_host: $copy_relocations copy relocations"
case "$copies" in
  yes) [ "$copy_relocations" -gt 0 ] || { echo "expected copy relocations" >&2; exit 1; } ;;
  no) [ "$copy_relocations" -eq 0 ] || { echo "expected no copy relocations" >&2; exit 1; } ;;
esac

failed=0
expect() { # status host budget
  local status=0 output
  output=$("${runner[@]}" "$build/$2" "$3") || status=$?
  echo "$2 $3: status $status: $output"
  if [ "$status" -ne "$1" ]; then
    echo "  expected status $1" >&2
    failed=1
  elif [ "$1" -eq 87 ] && ! grep -q '^Runtime signature: [0-9]*$' <<<"$output"; then
    echo "  expected the signature line" >&2
    failed=1
  fi
}
for host in linked_host dlopen_host; do
  expect 87 "$host" 5
  expect 0 "$host" 1000000
done
exit "$failed"
