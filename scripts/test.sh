#!/usr/bin/env bash
# Builds and runs every test of one target, or of all of them.
#   scripts/test.sh [native|aarch64|asan|tsan|profile|aarch64-profile|all] [ctest args...]
# asan: the native tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# plus short libFuzzer runs and the fault sweep over a host job; tsan: the
# native tests under ThreadSanitizer; profile: the profiling tree's own tests
# (ctest label profile), whose counts must add up exactly; aarch64-profile:
# the same tests of the aarch64 profiling tree, under qemu. Their trees are
# build/asan, build/tsan, build/profile, build/aarch64-profile.
# After each tree's tests, those that drive the substitute driver's workers,
# streams and faults, and the overdraw from several threads (ctest label
# stream_order) run again, repeatedly and in random order: a test that holds
# only by timing fails there.
# STREAM_ORDER_REPEATS=<n> overrides the tree's count (0 skips the step).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${BUILD_ROOT:-$root/build}
which=${1:-all}
shift || true
jobs=$(nproc)
# Tests build our code with warnings as errors.
export WARNINGS_AS_ERRORS=${WARNINGS_AS_ERRORS:-ON}

# Runs per stream_order test, per tree. One round costs about 9 s natively,
# 50 s under ASan and 35 s under TSan on 2 cores (taskset -c 0,1), most of it
# the fault sweep: each count keeps the step well within 3 minutes there, and
# the whole test command within its time on a 2-core machine. The cross tree
# runs the same tests once, under qemu: its workers are the native ones'
# code, whose orderings the native and sanitizer trees repeat.
stream_order_repeats() { # tree
  case "$1" in
    native) echo 10 ;;
    aarch64) echo 0 ;;
    asan) echo 2 ;;
    tsan) echo 3 ;;
    profile|aarch64-profile) echo 0 ;;  # their tests are the counts, once
  esac
}

# A test found failing here gets its cause fixed, never a retry.
repeat_stream_order() { # tree
  local repeats=${STREAM_ORDER_REPEATS:-$(stream_order_repeats "$1")}
  [ "$repeats" -gt 0 ] || return 0
  echo "== stream-order tests, $repeats runs each in random order: $1"
  ctest --test-dir "$build_root/$1" --output-on-failure -j "$jobs" --timeout 600 \
    -L stream_order --repeat until-fail:"$repeats" --schedule-random
}

# Each step returns its own status (these run where set -e does not hold).
run() {
  "$root/scripts/build.sh" "$1" || return
  echo "== tests: $1"
  # The profiling trees build and run only their own tests.
  local only=()
  case "$1" in profile|aarch64-profile) only=(-L profile) ;; esac
  ctest --test-dir "$build_root/$1" --output-on-failure -j "$jobs" --timeout 600 "${only[@]}" "${@:2}" || return
  repeat_stream_order "$1"
}


# Every finding fails its test. detect_leaks is on by default on x86_64;
# halt_on_error makes UBSan's report end the process too. The sanitizers
# name a report's frames with LLVM's symbolizer, and their own
# suppressions (the loader's thread-local blocks, for one) match those names:
# without it on the path, as on a fresh machine, a report they would drop
# fails the test. Setup installs LLVM 19's.
symbolizer=external_symbolizer_path=$(llvm-config-19 --bindir)/llvm-symbolizer
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:$symbolizer}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:$symbolizer}
# atexit_sleep_ms=0: without it every process sleeps a second at its exit
# (for threads still running into races there; ours are idle or joined by
# then), which is most of what the tree's tests and the repeats would cost.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0:$symbolizer}

case "$which" in
  native|aarch64|asan|tsan|profile|aarch64-profile) run "$which" "$@" ;;
  all)
    # Every target runs, so that one failing hides nothing of the others.
    failed=()
    run native "$@" || failed+=(native)
    run aarch64 "$@" || failed+=(aarch64)
    run asan "$@" || failed+=(asan)
    run tsan "$@" || failed+=(tsan)
    run profile "$@" || failed+=(profile)
    run aarch64-profile "$@" || failed+=(aarch64-profile)
    if [ "${#failed[@]}" -gt 0 ]; then
      echo "== failed: ${failed[*]}" >&2
      exit 1
    fi
    ;;
  *) echo "usage: $0 [native|aarch64|asan|tsan|profile|aarch64-profile|all] [ctest args...]" >&2; exit 2 ;;
esac
