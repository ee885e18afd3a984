#!/usr/bin/env bash
# Configures and builds one or both targets, a sanitizer tree or a
# profiling tree (the presets of CMakePresets.json).
#   scripts/build.sh [native|aarch64|asan|tsan|profile|aarch64-profile|all] [ninja target...]
# BUILD_ROOT (default: build/) holds build/native, build/aarch64, build/asan,
# build/tsan, build/profile and build/aarch64-profile; all means native and
# aarch64. The profiling trees (x86_64 and aarch64) build only what they are
# for unless targets are named: the profiling plug-in, plugin-host,
# challenge_fuel_profile and their tests (profile_tests).
# WARNINGS_AS_ERRORS=ON|OFF, when set, is handed to the configure step.
# METERING_PASS_PLUGIN=<file>, when set, is the metering pass plugin of an
# existing native build, used instead of building one (a new tree only).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${BUILD_ROOT:-$root/build}
which=${1:-all}
shift || true

configure() { # preset [extra cmake args]
  local preset=$1 dir=$build_root/$1
  shift
  local args=("$@")
  if [ -n "${WARNINGS_AS_ERRORS:-}" ]; then
    args+=("-DWARNINGS_AS_ERRORS=$WARNINGS_AS_ERRORS")
  fi
  # An existing tree reconfigures itself when a CMakeLists.txt changes; it is
  # configured again only to change an option.
  if [ ! -f "$dir/build.ninja" ] || [ -n "${WARNINGS_AS_ERRORS:-}" ]; then
    (cd "$root" && cmake --preset "$preset" -B "$dir" "${args[@]}" >/dev/null)
  fi
}

build_native() {
  configure native ${METERING_PASS_PLUGIN:+-DMETERING_PASS_PLUGIN="$METERING_PASS_PLUGIN"}
  cmake --build "$build_root/native" ${1:+--target "$@"}
}

# The pass plugin runs inside this machine's clang, which has no sanitizer
# runtime, so the cross, sanitizer and profiling trees take the native build's.
build_with_native_pass() { # preset [target...]
  local preset=$1 plugin=${METERING_PASS_PLUGIN:-}
  shift
  if [ -z "$plugin" ]; then
    configure native
    cmake --build "$build_root/native" --target MeteringPass
    plugin=$build_root/native/lib/MeteringPass.so
  fi
  configure "$preset" -DMETERING_PASS_PLUGIN="$plugin"
  cmake --build "$build_root/$preset" ${1:+--target "$@"}
}

case "$which" in
  native) build_native "$@" ;;
  aarch64|asan|tsan) build_with_native_pass "$which" "$@" ;;
  profile|aarch64-profile) build_with_native_pass "$which" "${@:-profile_tests}" ;;
  all) build_native "$@"; build_with_native_pass aarch64 "$@" ;;
  *) echo "usage: $0 [native|aarch64|asan|tsan|profile|aarch64-profile|all] [target...]" >&2; exit 2 ;;
esac
