#!/usr/bin/env bash
# Sanitizer runs:
#   1. AddressSanitizer + UndefinedBehaviorSanitizer: the whole CTest suite,
#      built in its own directory with -DDVMUX_SANITIZE=address,undefined.
#   2. The same with each other audio kernel forced (-DDVMUX_KERNEL, in
#      build-asan-KERNEL); a kernel this CPU lacks is skipped and said so.
#   3. ThreadSanitizer: the reliability test that muxes different frames on
#      many threads at once from one shared input.
# Any sanitizer report fails the run (-fno-sanitize-recover=all, and
# halt_on_error for ThreadSanitizer).
# Build directories: $DVMUX_ASAN_DIR (build-asan) and $DVMUX_TSAN_DIR
# (build-tsan); $DVMUX_ASAN_EXCLUDE is an optional ctest -E pattern;
# $DVMUX_ASAN_KERNELS the forced kernels (default "portable avx2": the first
# run already uses the one the CPU picks, AVX-512 where it has it).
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

cpu_flags=$(grep -m1 '^flags' /proc/cpuinfo || true)
for kernel in ${DVMUX_ASAN_KERNELS:-portable avx2}; do
  case $kernel in
    avx2) need="avx2" ;;
    avx512) need="avx512f avx512bw avx512vl avx512vbmi" ;;
    *) need="" ;;
  esac
  missing=""
  for flag in $need; do
    case " $cpu_flags " in *" $flag "*) ;; *) missing="$missing $flag" ;; esac
  done
  if [ -n "$missing" ]; then
    echo "-- sanitizers: kernel $kernel skipped: this CPU lacks$missing"
    continue
  fi
  echo "-- sanitizers: AddressSanitizer + UndefinedBehaviorSanitizer, kernel $kernel forced ($asan_dir-$kernel)"
  cmake -S . -B "$asan_dir-$kernel" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDVMUX_SANITIZE=address,undefined -DDVMUX_KERNEL="$kernel" >/dev/null
  cmake --build "$asan_dir-$kernel" -j "$jobs"
  ctest --test-dir "$asan_dir-$kernel" --output-on-failure -j "$jobs" --timeout 900 "${exclude[@]}"
done

echo "-- sanitizers: ThreadSanitizer, many threads on one shared input ($tsan_dir)"
cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDVMUX_SANITIZE=thread >/dev/null
cmake --build "$tsan_dir" -j "$jobs" --target threads_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "$tsan_dir/tests/reliability/threads_test" --gtest_brief=1
echo "sanitizers: passed"
