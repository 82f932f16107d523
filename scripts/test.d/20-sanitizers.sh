#!/usr/bin/env bash
# Sanitizer runs:
#   1. AddressSanitizer + UndefinedBehaviorSanitizer: the whole CTest suite,
#      built in its own directory with -DDVMUX_SANITIZE=address,undefined.
#   2. ThreadSanitizer: the reliability test that muxes different frames on
#      many threads at once from one shared input.
# Any sanitizer report fails the run (-fno-sanitize-recover=all, and
# halt_on_error for ThreadSanitizer).
# Build directories: $DVMUX_ASAN_DIR (build-asan) and $DVMUX_TSAN_DIR
# (build-tsan); $DVMUX_ASAN_EXCLUDE is an optional ctest -E pattern.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
asan_dir=${DVMUX_ASAN_DIR:-build-asan}
tsan_dir=${DVMUX_TSAN_DIR:-build-tsan}

echo "-- sanitizers: AddressSanitizer + UndefinedBehaviorSanitizer, whole suite ($asan_dir)"
cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDVMUX_SANITIZE=address,undefined >/dev/null
cmake --build "$asan_dir" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exclude=()
[ -n "${DVMUX_ASAN_EXCLUDE:-}" ] && exclude=(-E "$DVMUX_ASAN_EXCLUDE")
ctest --test-dir "$asan_dir" --output-on-failure -j "$jobs" --timeout 900 "${exclude[@]}"

echo "-- sanitizers: ThreadSanitizer, many threads on one shared input ($tsan_dir)"
cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDVMUX_SANITIZE=thread >/dev/null
cmake --build "$tsan_dir" -j "$jobs" --target threads_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "$tsan_dir/tests/reliability/threads_test" --gtest_brief=1
echo "sanitizers: passed"
