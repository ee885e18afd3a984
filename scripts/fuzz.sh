#!/usr/bin/env bash
# Long fuzzing runs of the fuzzers in fuzz/, built in the AddressSanitizer tree.
#   scripts/fuzz.sh [target|all] [seconds per target] [libFuzzer args...]
# New inputs collect in <tree>/fuzz/<target>/corpus, findings (crash-*, leak-*,
# timeout-*, oom-*) beside it; `scripts/fuzz.sh hyperparameters 600 -fork=4
# -ignore_crashes=1` keeps going past findings. A finding worth keeping
# becomes a test of its own, or an input under fuzz/<target>/corpus.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tree=${BUILD_ROOT:-$root/build}/asan
which=${1:-all}
seconds=${2:-300}
shift 2 || shift $# || true
targets=(hyperparameters entry_point track solution_text json_forms plugin_host_options)
if [ "$which" != all ]; then targets=("$which"); fi

if [ ! -f "$tree/build.ninja" ]; then
  echo "no asan tree at $tree: run scripts/test.sh asan first" >&2
  exit 2
fi
cmake --build "$tree" --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
  work=$tree/fuzz/$t
  mkdir -p "$work/corpus"
  echo "== fuzz: $t for ${seconds}s"
  (cd "$work" && "$tree/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 -dict="$root/fuzz/$t.dict" -artifact_prefix="$work/" "$@" \
     "$work/corpus" "$root/fuzz/$t/corpus") || status=1
done
exit $status
