#!/usr/bin/env bash
# Checks that the library in the working tree writes the same bytes as the
# library of an earlier commit: both run the same pseudo-random calls
# (bench/compare_calls.cpp) and their digests must match line for line.
#
#   bash bench/compare_builds.sh 11b3862          # 20000 calls
#   CALLS=100000 bash bench/compare_builds.sh HEAD~3
#   KERNELS="portable avx2 avx512" bash bench/compare_builds.sh HEAD~1
#
# Environment: BUILD (build folder of the working tree, default build-bench;
# a forced kernel builds in BUILD-KERNEL), CALLS (number of calls), KERNELS
# (the audio kernels of the working tree to compare, default "auto": the one
# the CPU picks; portable, avx2 and avx512 force one through DVMUX_KERNEL).
set -euo pipefail
cd "$(dirname "$0")/.."

rev=${1:?usage: compare_builds.sh REVISION}
build=${BUILD:-build-bench}
calls=${CALLS:-20000}
kernels=${KERNELS:-auto}
old=$(mktemp -d)
trap 'rm -rf "$old"' EXIT

mkdir -p "$old/src"
git archive "$rev" | tar -x -C "$old/src"
cmake -S "$old/src" -B "$old/build" -G Ninja -DDVMUX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$old/build" --target dvmux >/dev/null

# The working tree's driver, run once against the old library.
cmake -S . -B "$build" -G Ninja -DDVMUX_BENCH=ON >/dev/null
cmake --build "$build" --target dvmux dvmux_compare_calls >/dev/null
LD_LIBRARY_PATH="$old/build" "$build/bench/dvmux_compare_calls" "$calls" >"$old/old.txt"
echo "return codes over $calls calls (count code):"
cut -d' ' -f2 "$old/old.txt" | sort -n | uniq -c | tr '\n' ';'
echo

# Then the working tree's library once per kernel: auto (what the CPU picks)
# or one forced with DVMUX_KERNEL.
status=0
for kernel in $kernels; do
  dir=$build
  if [ "$kernel" != auto ]; then
    dir=$build-$kernel
    cmake -S . -B "$dir" -G Ninja -DDVMUX_BENCH=ON -DDVMUX_BUILD_TOOLS=OFF \
      -DDVMUX_BUILD_TESTS=OFF -DDVMUX_KERNEL="$kernel" >/dev/null
    cmake --build "$dir" --target dvmux >/dev/null
  fi
  LD_LIBRARY_PATH="$dir" "$build/bench/dvmux_compare_calls" "$calls" >"$old/new.txt"
  if cmp -s "$old/old.txt" "$old/new.txt"; then
    echo "kernel $kernel: same bytes as $rev for all $calls calls"
  else
    first=$(cmp "$old/old.txt" "$old/new.txt" | awk '{print $NF}' || true)
    echo "kernel $kernel: DIFFERENT from $rev, first at call line $first" >&2
    status=1
  fi
done
exit $status
