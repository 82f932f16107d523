#!/usr/bin/env bash
# Bounded fuzzing: builds the libFuzzer targets with clang (AddressSanitizer
# and UBSan on), makes the seed corpus from FFmpeg-made frames of every DV
# profile, and runs each DV target for $DVMUX_FUZZ_SECONDS (75) seconds on it
# and the audio header target, whose inputs are a few hundred bytes, for
# $DVMUX_FUZZ_HEADER_SECONDS (30) seconds on generated audio files.
# A crash, a sanitizer report or a broken invariant fails the step; the
# input is kept as $dir/artifacts/TARGET-crash-* and should become a file in
# fuzz/regressions/TARGET/ named after the fault.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
jobs=$(nproc)
dir=${DVMUX_FUZZ_DIR:-build-fuzzers}
seconds=${DVMUX_FUZZ_SECONDS:-75}
header_seconds=${DVMUX_FUZZ_HEADER_SECONDS:-30}

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDVMUX_FUZZ=ON \
  -DDVMUX_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzzers

rm -rf "$dir/seeds" && bash fuzz/make_corpus.sh "$dir/seeds"
mkdir -p "$dir/artifacts"

run() {  # target seed-directory [seconds dictionary max-length]
  local target=$1 seeds=$2 corpus="$dir/corpus-$1" log="$dir/fuzz-$1.log"
  local time=${3:-$seconds} dict=${4:-dv.dict} max_len=${5:-600001}
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus"/
  echo "-- fuzz: $target for ${time}s on $(ls "$seeds" | wc -l) seeds"
  if ! "$dir/fuzz/fuzz_$target" -dict="$src/fuzz/$dict" -max_total_time="$time" \
      -timeout=20 -rss_limit_mb=4096 -max_len="$max_len" -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$target-" "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target failed; the input is in $dir/artifacts/" >&2
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
}

run mux "$dir/seeds/mux"
for extra in "$dir"/fuzz/fuzz_*; do
  name=${extra##*/fuzz_}
  case $name in
    mux) ;;
    audio_header) run "$name" "$dir/seeds/$name" "$header_seconds" audio_header.dict 8192 ;;
    *) run "$name" "$dir/seeds/$name" ;;
  esac
done
echo "fuzz: passed"
