#!/usr/bin/env bash
# The main job: the host program generates an instance on the substitute GPU,
# runs the plug-in on it, and scores the exact nearest-neighbour solution as
# the reference; natively and, under qemu, on aarch64. The kernels run from
# their PTX (the build's CUDA 12 PTX), as a host hands them to a driver.
# The report and the comparison of the targets: scripts/main-job-report.py.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${BUILD_ROOT:-$root/build}
seed=${SEED:-000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f}
track=${TRACK:-num_queries=100}

usage() {
  cat <<EOF
usage: scripts/run.sh [--json] [native|aarch64|all] [plugin-host options...]
Runs the main job on the targets' build trees (scripts/build.sh first): for
each target, plugin-host generates an instance, calls the plug-in's
entry_point with the hyperparameters {"a":1}, and scores the reference
solution (the exact nearest neighbours, found by the host); then it says
whether the targets agree on every figure that does not depend on the
target (fuel and signatures do: they are shown, not compared).
  native|aarch64|all  the targets to run (default: all)
  --json              plugin-host's JSON object of each target, one line each
                      (native first), instead of the report
  --help              print this text and exit
  plugin-host options are passed on as they are (plugin-host --help)
Settings (environment):
  SEED        the instance's seed, 64 hexadecimal digits (default
              000102...1e1f, the bytes 0 to 31)
  TRACK       the instance's track (default num_queries=100)
  BUILD_ROOT  the folder of the build trees (default: build)
Exit status: 0 when every target ran and they agree; 1 when a run failed or
the targets disagree; 2 for a bad command line.
EOF
}

json=false
while [ $# -gt 0 ]; do
  case "$1" in
    --help) usage; exit 0 ;;
    --json) json=true; shift ;;
    *) break ;;
  esac
done
which=${1:-all}
shift || true
extra=("$@")
case "$which" in
  native|aarch64) targets=("$which") ;;
  all) targets=(native aarch64) ;;
  *) echo "scripts/run.sh: unknown target: ${which:-(empty)}; try scripts/run.sh --help" >&2; exit 2 ;;
esac

outputs=$(mktemp -d)
trap 'rm -rf "$outputs"' EXIT
report_runs=()

# One target's run: its standard output kept for the report, its standard
# error (the progress at a terminal, the failures) shown as it comes.
run() {
  local host="$build_root/$1/plugin/plugin-host-substitute"
  [ -x "$host" ] || { echo "no $host: run scripts/build.sh $1 first" >&2; exit 1; }
  local ptx="$build_root/$1/vector-search-kernels/vector_search_kernels.cuda12.ptx" status=0 start end
  start=${EPOCHREALTIME/./}
  "$host" --json --seed "$seed" --track "$track" --nearest-solution --hyperparameters '{"a":1}' \
    --module "$ptx" ${extra[@]+"${extra[@]}"} >"$outputs/$1.json" || status=$?
  end=${EPOCHREALTIME/./}
  local kernels=${ptx#"$root"/}
  report_runs+=(--run "$1" "$status" "$((end - start))" "$kernels" "$outputs/$1.json")
}

for target in "${targets[@]}"; do run "$target"; done
report_options=()
! $json || report_options=(--json)
python3 "$root/scripts/main-job-report.py" ${report_options[@]+"${report_options[@]}"} \
  --seed "$seed" --track "$track" "${report_runs[@]}"
