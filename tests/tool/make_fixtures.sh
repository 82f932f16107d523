#!/usr/bin/env bash
# Makes short video-only DV files of every profile FFmpeg's DV video encoder
# can make, in the directory given as $1. Names: <short name>-<system>.dv.
set -euo pipefail
out=$1
mkdir -p "$out"
make() { # name size rate pixfmt frames
    [ -s "$out/$1.dv" ] && return 0
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=$2:rate=$3" -frames:v "$5" \
        -pix_fmt "$4" -c:v dvvideo -f dv "$out/$1.tmp" && mv "$out/$1.tmp" "$out/$1.dv"
}
make iec25-625 720x576 25 yuv420p 6
make smpte25-625 720x576 25 yuv411p 6
make ntsc411-525 720x480 30000/1001 yuv411p 6
make smpte50-525 720x480 30000/1001 yuv422p 6
make smpte50-625 720x576 25 yuv422p 6
make smpte100-1080-525 1280x1080 30000/1001 yuv422p 4
make smpte100-1080-625 1440x1080 25 yuv422p 4
make smpte100-720-525 960x720 60000/1001 yuv422p 8
make smpte100-720-625 960x720 50 yuv422p 8
