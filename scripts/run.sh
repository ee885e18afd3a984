#!/usr/bin/env bash
# The main job: the host program generates an instance on the substitute GPU,
# runs the plug-in on it, and scores the exact nearest-neighbour solution as
# the reference; natively and, under qemu, on aarch64. The kernels run from
# their PTX (the build's CUDA 12 PTX) where the tree's substitute driver
# reads PTX (SUBSTITUTE_DRIVER_PTX), else from the CPU image.
#   scripts/run.sh [native|aarch64|all] [extra plugin-host options]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${BUILD_ROOT:-$root/build}
which=${1:-all}
shift || true
extra=("$@")
seed=${SEED:-000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f}
track=${TRACK:-num_queries=100}

# The kernel module of a tree's job: its PTX where its driver reads PTX,
# else plugin-host's default, the CPU image (nothing printed).
ptx_module_of() {
  local tree=$build_root/$1
  if grep -qx 'SUBSTITUTE_DRIVER_PTX:BOOL=ON' "$tree/CMakeCache.txt"; then
    echo "$tree/vector-search-kernels/vector_search_kernels.cuda12.ptx"
  fi
}

run() {
  local host="$build_root/$1/plugin/plugin-host-substitute"
  [ -x "$host" ] || { echo "no $host: run scripts/build.sh $1 first" >&2; exit 1; }
  local ptx module=()
  ptx=$(ptx_module_of "$1")
  [ -z "$ptx" ] || module=(--module "$ptx")
  echo "== plugin-host ($1, kernels from ${ptx:-the CPU image})"
  "$host" --json --seed "$seed" --track "$track" --nearest-solution --hyperparameters '{"a":1}' \
    ${module[@]+"${module[@]}"} ${extra[@]+"${extra[@]}"}
}

case "$which" in
  native|aarch64) run "$which" ;;
  all) run native; run aarch64 ;;
  *) echo "usage: $0 [native|aarch64|all] [plugin-host options]" >&2; exit 2 ;;
esac
