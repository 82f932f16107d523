#!/usr/bin/env bash
# Command-level benchmark: `dvmux mux` on a few hundred MB of DV against
# `cat` of the same file (the I/O floor) and against FFmpeg's remux
# (`ffmpeg -i video.dv -i audio.wav -map 0:v -map 1:a -c copy -f dv`), timed
# side by side by hyperfine in one run, with 1 and N threads.
#
#   bash bench/cli_bench.sh            # 300 MB per profile
#   MB=100 bash bench/cli_bench.sh     # smaller inputs
#
# Environment: BUILD (build folder holding tools/dvmux, default build-bench;
# built here when missing), WORK (scratch folder for the inputs and outputs,
# default $BUILD/cli-bench, on the disk being measured), MB (input size per
# profile), RUNS (hyperfine runs per command, default 5), JOBS (the N of the
# N-thread run, default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build-bench}
work=${WORK:-$build/cli-bench}
mb=${MB:-300}
runs=${RUNS:-5}
jobs=${JOBS:-$(nproc)}

. bench/common.sh
bench_need cli_bench ffmpeg hyperfine
bench_dvmux cli_bench "$build" -DDVMUX_BENCH=ON
mkdir -p "$work"
work=$(realpath "$work")
bench_machine "$work"

# name, picture size, pixel format, frame rate, bytes per frame: the profiles
# that FFmpeg's DV muxer writes with a stereo pair.
profiles=(
  "iec25_625 720x576 yuv420p 25 144000"
  "iec25_525 720x480 yuv411p 30000/1001 120000"
  "314m50_625 720x576 yuv422p 25 288000"
)

for p in "${profiles[@]}"; do
  read -r name size pix rate frame_bytes <<<"$p"
  frames=$((mb * 1000 * 1000 / frame_bytes))
  video="$work/$name.dv"
  audio="$work/$name.wav"
  if [ ! -s "$video" ] || [ "$(stat -c %s "$video")" -ne $((frames * frame_bytes)) ]; then
    echo "making $name: $frames frames"
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=$rate" -frames:v "$frames" \
      -pix_fmt "$pix" -c:v dvvideo -an -f dv "$video"
    seconds=$(python3 -c "from fractions import Fraction as F; print(float($frames / F('$rate')) + 1)")
    ffmpeg -loglevel error -y -f lavfi \
      -i "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=48000:d=$seconds" \
      -c:a pcm_s16le "$audio"
  fi
  out="$work/out.dv"
  echo "== $name: $(du -m "$video" | cut -f1) MB, $frames frames, 48 kHz stereo"
  hyperfine --style basic --warmup 1 --runs "$runs" --prepare "rm -f $out" \
    --export-markdown "$work/$name.md" --export-json "$work/$name.json" \
    -n "cat (I/O floor)" "cat $video > $out" \
    -n "dvmux mux -j 1" "$dvmux mux -q -j 1 $video $audio -o $out" \
    -n "dvmux mux -j $jobs" "$dvmux mux -q -j $jobs $video $audio -o $out" \
    -n "dvmux mux (default threads)" "$dvmux mux -q $video $audio -o $out" \
    -n "ffmpeg remux" "ffmpeg -loglevel error -y -i $video -i $audio -map 0:v -map 1:a -c copy -f dv $out" \
    >"$work/$name.log"
  python3 - "$work/$name.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
by = {r["command"]: r for r in results}
cat = by["cat (I/O floor)"]["mean"]
ff = by["ffmpeg remux"]["mean"]
print(f"{'command':<30} {'mean s':>8} {'stddev':>8} {'x cat':>7} {'ffmpeg/this':>12}")
for r in results:
    m = r["mean"]
    print(f"{r['command']:<30} {m:8.3f} {r['stddev']:8.3f} {m / cat:7.2f} {ff / m:12.2f}")
PY
  rm -f "$out"
  echo
done
echo "targets: dvmux mux with the default threads at most 1.5x cat, and at least 2x faster than the ffmpeg remux"
