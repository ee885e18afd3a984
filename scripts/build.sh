#!/usr/bin/env bash
# Configures and builds one or both targets.
#   scripts/build.sh [native|aarch64|all] [ninja target...]
# BUILD_ROOT (default: build/) holds build/native and build/aarch64.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${BUILD_ROOT:-$root/build}
which=${1:-all}
shift || true

configure() { # dir toolchain [extra cmake args]
  local dir=$1 toolchain=$2
  shift 2
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" "$@"
  fi
}

build_native() {
  configure "$build_root/native" toolchain-clang19.cmake
  cmake --build "$build_root/native" ${1:+--target "$@"}
}

build_aarch64() {
  # The pass plugin runs inside this machine's clang, so it comes from the
  # native build.
  configure "$build_root/native" toolchain-clang19.cmake
  cmake --build "$build_root/native" --target MeteringPass
  configure "$build_root/aarch64" toolchain-aarch64.cmake \
    -DMETERING_PASS_PLUGIN="$build_root/native/lib/MeteringPass.so"
  cmake --build "$build_root/aarch64" ${1:+--target "$@"}
}

case "$which" in
  native) build_native "$@" ;;
  aarch64) build_aarch64 "$@" ;;
  all) build_native "$@"; build_aarch64 "$@" ;;
  *) echo "usage: $0 [native|aarch64|all] [target...]" >&2; exit 2 ;;
esac
