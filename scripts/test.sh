#!/usr/bin/env bash
# Builds and runs every test of one or both targets.
#   scripts/test.sh [native|aarch64|all] [ctest args...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${BUILD_ROOT:-$root/build}
which=${1:-all}
shift || true
jobs=$(nproc)
# Tests build our code with warnings as errors.
export WARNINGS_AS_ERRORS=${WARNINGS_AS_ERRORS:-ON}

run() {
  "$root/scripts/build.sh" "$1"
  echo "== tests: $1"
  ctest --test-dir "$build_root/$1" --output-on-failure -j "$jobs" --timeout 600 "${@:2}"
}

case "$which" in
  native|aarch64) run "$which" "$@" ;;
  all) run native "$@"; run aarch64 "$@" ;;
  *) echo "usage: $0 [native|aarch64|all] [ctest args...]" >&2; exit 2 ;;
esac
