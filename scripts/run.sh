#!/usr/bin/env bash
# The main job: the host program generates an instance on the substitute GPU,
# runs the plug-in on it, and scores the exact nearest-neighbour solution as
# the reference; natively and, under qemu, on aarch64. The kernels run from
# their PTX (the build's CUDA 12 PTX), as a host hands them to a driver.
#   scripts/run.sh [native|aarch64|all] [extra plugin-host options]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${BUILD_ROOT:-$root/build}
which=${1:-all}
shift || true
extra=("$@")
seed=${SEED:-000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f}
track=${TRACK:-num_queries=100}

run() {
  local host="$build_root/$1/plugin/plugin-host-substitute"
  [ -x "$host" ] || { echo "no $host: run scripts/build.sh $1 first" >&2; exit 1; }
  local ptx="$build_root/$1/vector-search-kernels/vector_search_kernels.cuda12.ptx"
  echo "== plugin-host ($1, kernels from $ptx)"
  "$host" --json --seed "$seed" --track "$track" --nearest-solution --hyperparameters '{"a":1}' \
    --module "$ptx" ${extra[@]+"${extra[@]}"}
}

case "$which" in
  native|aarch64) run "$which" ;;
  all) run native; run aarch64 ;;
  *) echo "usage: $0 [native|aarch64|all] [plugin-host options]" >&2; exit 2 ;;
esac
