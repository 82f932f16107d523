#!/usr/bin/env bash
# Makes the DV files whose timeline pages the browser test checks, in $1:
#   demo.dv         dvmux demo, 3 s of 625/50 48 kHz stereo
#   mode-change.dv  dvmux demo, 625/50 from timecode 10:00:00:00: frames 0-39
#                   48 kHz stereo, a 2-frame blip of 44.1 kHz (40-41), a
#                   recording of 12-bit four-channel 32 kHz from 42, a timecode
#                   jump at 70, video only at 80-89, a recording of 48 kHz
#                   stereo from 90
#   odd-errors.dv   dvmux demo, 625/50 48 kHz stereo with error codes in the
#                   odd DIF sequences of frames 20-29, repeated-value blocks in
#                   the odd sequences of frames 35-37 and no source packs in
#                   frame 44
#   drift.dv        625/50 48 kHz audio, timecode and date written by libdv into
#                   a video-only clip: 1919 samples in every 25th frame (47,999 Hz)
# Usage: make_fixtures.sh OUT_DIR DVMUX LIBDV_DRIFT TEST_CLIP
set -euo pipefail
out=$1 dvmux=$2 libdv_drift=$3 test_clip=$4
mkdir -p "$out"
cd "$out"
demo() { # name options...
    local name=$1
    shift
    "$dvmux" demo -q -o "$name.tmp" --manifest "${name%.dv}.json" "$@"
    mv "$name.tmp" "$name"
}
demo demo.dv -s 3
demo mode-change.dv -n 100 --timecode 10:00:00:00 --date 2026-12-24T09:30:00 \
    --segment 40:rate=44100:channels=2 --segment 42:rate=32000:12bit:channels=4:rec-start \
    --timecode-jump 70=10:30:00:00 --segment 80:video-only \
    --segment 90:rate=48000:16bit:channels=2:rec-start
demo odd-errors.dv -n 50 --fault error-code:frames=20-29:seq=odd \
    --fault repeated-value:frames=35-37:seq=odd --fault no-source-pack:frames=44
"$libdv_drift" "$("$test_clip" iec25-625 250)" drift.dv.tmp
mv drift.dv.tmp drift.dv
