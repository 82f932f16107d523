#!/usr/bin/env bash
# Command-level benchmark of DV in containers: `dvmux mux` on a type-2 AVI,
# a QuickTime and a Matroska file (FFmpeg's, DV video with a stereo PCM
# track) and on the same frames as raw DV, each against `cat` of the same
# file (the I/O floor), timed side by side by hyperfine in one run; and
# each on its first 25 frames, for the fixed cost of opening the file.
#
#   bash bench/container_bench.sh          # 300 MB per file
#   MB=100 bash bench/container_bench.sh   # smaller inputs
#
# Environment: BUILD (build folder holding tools/dvmux, default build-bench;
# built here when missing), WORK (scratch folder for the inputs and outputs,
# default $BUILD/container-bench, on the disk being measured), MB (input size
# per file), RUNS (hyperfine runs per command, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build-bench}
work=${WORK:-$build/container-bench}
mb=${MB:-300}
runs=${RUNS:-5}

. bench/common.sh
bench_need container_bench ffmpeg hyperfine python3
bench_dvmux container_bench "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
mkdir -p "$work"
work=$(realpath "$work")
bench_machine "$work"

# IEC 61834 25 Mb/s 625/50: 144000 bytes a frame.
frames=$((mb * 1000 * 1000 / 144000))
seconds=$(python3 -c "print($frames / 25 + 1)")
video="$work/in.dv" audio="$work/new.wav"
if [ ! -s "$video" ] || [ "$(stat -c %s "$video")" -ne $((frames * 144000)) ]; then
  echo "making $frames frames of IEC 61834 25 Mb/s 625/50 and its containers"
  ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -frames:v "$frames" \
    -pix_fmt yuv420p -c:v dvvideo -an -f dv "$video"
  for ext in avi mov mkv; do
    ffmpeg -loglevel error -y -i "$video" -f lavfi -i "sine=frequency=1000:sample_rate=48000" \
      -map 0:v -map 1:a -c:v copy -c:a pcm_s16le -ac 2 -shortest "$work/in.$ext"
  done
  ffmpeg -loglevel error -y -f lavfi \
    -i "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=48000:d=$seconds" \
    -c:a pcm_s16le "$audio"
fi

# The fixed cost of each kind (opening the file, loading FFmpeg's libraries
# for a container): the same, on the first 25 frames.
for ext in dv avi mov mkv; do
  if [ ! "$work/short.$ext" -nt "$work/in.$ext" ]; then
    ffmpeg -loglevel error -y -i "$work/in.$ext" -map 0 -frames:v 25 -c copy \
      -f "$(case $ext in dv) echo dv ;; avi) echo avi ;; mov) echo mov ;; mkv) echo matroska ;; esac)" \
      "$work/short.$ext"
  fi
done

args=()
for ext in dv avi mov mkv; do
  in="$work/in.$ext" out="$work/out.$ext"
  args+=(-n "cat $ext" "cat $in > $out" -n "dvmux mux $ext" "$dvmux mux -q $in $audio -o $out")
done
echo "== $(du -m "$video" | cut -f1) MB of DV, $frames frames, 48 kHz stereo; PCM track in the containers"
for ext in dv avi mov mkv; do
  args+=(-n "short $ext" "$dvmux mux -q $work/short.$ext $audio -o $work/out-short.$ext")
done
hyperfine --style basic --warmup 1 --runs "$runs" \
  --export-json "$work/container.json" "${args[@]}" >"$work/container.log"
rm -f "$work"/out.* "$work"/out-short.*
python3 - "$work/container.json" <<'PY'
import json, sys
by = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
print(f"{'input':<6} {'cat s':>8} {'mux s':>8} {'stddev':>8} {'mux/cat':>8} {'mux/raw mux':>12}")
raw = by["dvmux mux dv"]["mean"]
for ext in ("dv", "avi", "mov", "mkv"):
    cat, mux = by[f"cat {ext}"], by[f"dvmux mux {ext}"]
    print(f"{ext:<6} {cat['mean']:8.3f} {mux['mean']:8.3f} {mux['stddev']:8.3f} "
          f"{mux['mean'] / cat['mean']:8.2f} {mux['mean'] / raw:12.2f}")
print()
print("fixed cost: dvmux mux of the first 25 frames (1 s), seconds")
print("  " + "  ".join(f"{ext} {by['short ' + ext]['mean']:.3f}" for ext in ("dv", "avi", "mov", "mkv")))
PY
echo "target: dvmux mux of each container at most 1.5x cat of the same file"
