#!/usr/bin/env bash
# Builds dvmux and its benchmarks from clean (-DDVMUX_BENCH=ON), runs the
# per-frame benchmark (library, memory floor, FFmpeg's DV muxer, in one run)
# and prints the table with both ratios per case.
#
#   bash bench/run.sh                 # everything, about eight minutes
#   bash bench/run.sh 'iec25_625'     # only cases whose name matches (regex)
#
# Environment: BUILD (build folder, default build-bench-run), KEEP=1 to reuse the
# build folder instead of building from clean, MIN_TIME (seconds per case and
# repetition), REPETITIONS (the table keeps the fastest of them; default 3).
#
# The repetitions of all cases run in random order, interleaved: on a shared
# virtual machine the benchmark thread's speed changes by up to 1.7x from one
# vCPU and moment to the next, and run back to back the repetitions of one
# column could all fall in a slow spell that those of its neighbours missed.
# Interleaved, every column's fastest repetition comes from a quiet moment
# alike.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build-bench-run}
filter=${1:-.}
min_time=${MIN_TIME:-0.1}
repetitions=${REPETITIONS:-3}

if [ "${KEEP:-0}" != 1 ]; then
  rm -rf "$build"
fi
cmake -S . -B "$build" -G Ninja -DDVMUX_BENCH=ON -DDVMUX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target dvmux_bench dvmux_stack_probe >/dev/null

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "build: $(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" | cut -d= -f2), $(c++ --version | head -1)"
echo
json="$build/bench-results.json"
"$build/bench/dvmux_bench" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
  --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_out="$json" --benchmark_out_format=json >"$build/bench-console.txt" 2>&1
python3 bench/table.py "$json" "${TABLE_FORMAT:---plain}"
echo
"$build/bench/dvmux_stack_probe"
