#!/usr/bin/env bash
# Checks that the library in the working tree writes the same bytes as the
# library of an earlier commit: both run the same pseudo-random calls
# (bench/compare_calls.cpp) and their digests must match line for line.
#
#   bash bench/compare_builds.sh 11b3862          # 20000 calls
#   CALLS=100000 bash bench/compare_builds.sh HEAD~3
#
# Environment: BUILD (build folder of the working tree, default build-bench),
# CALLS (number of calls).
set -euo pipefail
cd "$(dirname "$0")/.."

rev=${1:?usage: compare_builds.sh REVISION}
build=${BUILD:-build-bench}
calls=${CALLS:-20000}
old=$(mktemp -d)
trap 'rm -rf "$old"' EXIT

mkdir -p "$old/src"
git archive "$rev" | tar -x -C "$old/src"
cmake -S "$old/src" -B "$old/build" -G Ninja -DDVMUX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$old/build" --target dvmux >/dev/null

cmake -S . -B "$build" -G Ninja -DDVMUX_BENCH=ON >/dev/null
cmake --build "$build" --target dvmux dvmux_compare_calls >/dev/null

"$build/bench/dvmux_compare_calls" "$calls" >"$old/new.txt"
LD_LIBRARY_PATH="$old/build" "$build/bench/dvmux_compare_calls" "$calls" >"$old/old.txt"
echo "return codes over $calls calls (count code):"
cut -d' ' -f2 "$old/new.txt" | sort -n | uniq -c | tr '\n' ';'
echo
if cmp -s "$old/old.txt" "$old/new.txt"; then
  echo "same bytes as $rev for all $calls calls"
else
  first=$(cmp "$old/old.txt" "$old/new.txt" | awk '{print $NF}' || true)
  echo "DIFFERENT from $rev, first at call line $first" >&2
  exit 1
fi
