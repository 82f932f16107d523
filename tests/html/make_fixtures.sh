#!/usr/bin/env bash
# Makes the DV files whose timeline pages the browser test checks, in $1:
#   demo.dv         dvmux demo, 3 s of 625/50 48 kHz stereo
#   mode-change.dv  625/50: frames 0-39 48 kHz stereo, a 2-frame blip of
#                   44.1 kHz stereo (40-41), then 12-bit four-channel 32 kHz
#   odd-errors.dv   625/50 48 kHz stereo with error codes in every audio block
#                   of the odd DIF sequences of DIF channel 0 half 0 in frames
#                   20-29, and one block of a repeated value in sequence 3 of
#                   frames 35-37: damage in odd sequences only
#   drift.dv        625/50 48 kHz audio, timecode and date written by libdv,
#                   1919 samples in every 25th frame (47,999 Hz)
# Usage: make_fixtures.sh OUT_DIR DVMUX LIBDV_DRIFT
set -euo pipefail
out=$1 dvmux=$2 libdv_drift=$3
mkdir -p "$out"
cd "$out"
video() { # frames name
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -frames:v "$1" \
        -pix_fmt yuv420p -c:v dvvideo -f dv "$2"
}
tone() { # rate channels seconds name: 1 kHz, 400 Hz, 1.5 kHz, 600 Hz at -12 dBFS
    local e="0.25*sin(2*PI*1000*t)|0.25*sin(2*PI*400*t)|0.25*sin(2*PI*1500*t)|0.25*sin(2*PI*600*t)"
    e=$(echo "$e" | cut -d'|' -f1-"$2")
    ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=$e:s=$1:d=$3" -c:a pcm_s16le "$4"
}

"$dvmux" demo -q -s 3 -o demo.dv.tmp && mv demo.dv.tmp demo.dv

video 40 v40.dv && video 2 v2.dv && video 58 v58.dv
tone 48000 2 2 t48.wav && tone 44100 2 1 t44.wav && tone 32000 4 3 t32.wav
"$dvmux" mux -q v40.dv t48.wav -o m48.dv
"$dvmux" mux -q v2.dv t44.wav -o m44.dv
"$dvmux" mux -q --12bit -r 32000 v58.dv t32.wav -o m32.dv
cat m48.dv m44.dv m32.dv > mode-change.dv.tmp && mv mode-change.dv.tmp mode-change.dv

video 50 v50.dv
"$dvmux" mux -q v50.dv t48.wav -o clean50.dv
python3 - clean50.dv odd-errors.dv.tmp <<'PY'
import sys
FRAME, SEQ, BLOCK = 144000, 12000, 80
data = bytearray(open(sys.argv[1], "rb").read())
def audio_block(frame, seq, k):  # audio block k of DIF sequence seq
    return frame * FRAME + seq * SEQ + (6 + 16 * k) * BLOCK
for f in range(20, 30):
    for seq in (1, 3, 5):        # odd sequences of half 0 (sequences 0-5)
        for k in range(9):
            b = audio_block(f, seq, k)
            data[b + 8:b + 80] = b"\x80\x00" * 36
for f in range(35, 38):
    b = audio_block(f, 3, 4)
    data[b + 8:b + 80] = b"\x12\x34" * 36
open(sys.argv[2], "wb").write(data)
PY
mv odd-errors.dv.tmp odd-errors.dv

video 250 v250.dv
"$libdv_drift" v250.dv drift.dv.tmp && mv drift.dv.tmp drift.dv
rm -f v40.dv v2.dv v58.dv v50.dv v250.dv m48.dv m44.dv m32.dv clean50.dv t48.wav t44.wav t32.wav
