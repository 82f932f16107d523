#!/usr/bin/env bash
# Command-level benchmark of reading DV audio: `dvmux probe --json` and
# `dvmux extract` against FFmpeg decoding every audio stream of the same file
# (`ffmpeg -i F.dv -map 0:a -f null -`) and writing its first one to WAV,
# timed side by side by hyperfine in one run; then the peak memory of probe
# and extract on the file and on one four times as long (flat with length).
#
#   bash bench/probe_extract_bench.sh          # 300 MB per profile
#   MB=100 bash bench/probe_extract_bench.sh   # smaller inputs
#
# Environment: BUILD (build folder holding tools/dvmux, default build-bench;
# built here when missing), WORK (scratch folder, default
# $BUILD/probe-extract-bench), MB (input size per profile), RUNS (hyperfine
# runs per command, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build-bench}
work=${WORK:-$build/probe-extract-bench}
mb=${MB:-300}
runs=${RUNS:-5}

for tool in ffmpeg ffprobe hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "probe_extract_bench: $tool is not installed (bash scripts/deps installs it)" >&2; exit 1; }
done
if [ ! -x "$build/tools/dvmux" ]; then
  if [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DDVMUX_BENCH=ON >/dev/null; then
    cmake --build "$build" --target dvmux_tool >/dev/null 2>&1 || true
  fi
fi
dvmux=$(realpath "$build/tools/dvmux" 2>/dev/null || true)
if [ -z "$dvmux" ] || [ ! -x "$dvmux" ]; then
  echo "probe_extract_bench: $build/tools/dvmux does not exist (the dvmux command is not built); nothing measured" >&2
  exit 1
fi
mkdir -p "$work"
work=$(realpath "$work")

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "disk of $work: $(df -h --output=source,fstype "$work" | tail -1)"
echo

# Peak resident memory in MB of a command (its children's rusage).
peak_mb() {
  python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
print("%.1f" % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0))' "$@"
}

# name, dvmux demo profile, bytes per frame: 48 kHz stereo pairs in frames
# of one, two and four DIF channels.
profiles=(
  "iec25_625 iec25-625 144000"
  "smpte25_525 smpte25-525 120000"
  "smpte50_625 smpte50-625 288000"
)

for p in "${profiles[@]}"; do
  read -r name profile frame_bytes <<<"$p"
  frames=$((mb * 1000 * 1000 / frame_bytes))
  clip="$work/$name-clip.dv" dv="$work/$name.dv" long="$work/$name-x4.dv"
  if [ ! -s "$dv" ]; then
    echo "making $name: $frames frames"
    # A 100-frame clip of colour bars and tones, repeated: the audio path
    # does not care what the pictures hold.
    "$dvmux" demo -q -p "$profile" -n 100 -o "$clip"
    : >"$dv"
    for ((i = 0; i < (frames + 99) / 100; i++)); do cat "$clip" >>"$dv"; done
    for i in 1 2 3 4; do cat "$dv"; done >"$long"
  fi
  streams=$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "$dv" | wc -l)
  echo "== $name: $(($(stat -c %s "$dv") / 1000000)) MB, $streams audio stream(s)"
  hyperfine -N -w 1 -r "$runs" --export-markdown "$work/$name.md" \
    -n "ffmpeg: decode all audio" "ffmpeg -v error -nostdin -i $dv -map 0:a -f null -" \
    -n "dvmux probe --json" "$dvmux probe -q --json $dv" \
    -n "ffmpeg: first stream to WAV" "ffmpeg -v error -nostdin -y -i $dv -map 0:a:0 -c:a pcm_s16le $work/ff.wav" \
    -n "dvmux extract" "$dvmux extract -q $dv -o $work/dvmux.wav" >/dev/null
  cat "$work/$name.md"
  echo
  echo "peak memory (MB), file / four times as long:"
  echo "  probe   $(peak_mb "$dvmux" probe -q --json "$dv") / $(peak_mb "$dvmux" probe -q --json "$long")"
  echo "  extract $(peak_mb "$dvmux" extract -q "$dv" -o "$work/dvmux.wav") / $(peak_mb "$dvmux" extract -q "$long" -o "$work/dvmux.wav")"
  echo
done
rm -f "$work/ff.wav" "$work/dvmux.wav"
