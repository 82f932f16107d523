#!/usr/bin/env bash
# Writes the seed corpus of the fuzz targets into OUTDIR (created if needed).
#
#   fuzz/make_corpus.sh OUTDIR
#
# OUTDIR/mux: inputs of fuzz_mux. Each real seed is one DV frame made by
# FFmpeg's dvvideo encoder from its test pattern, for every DV profile,
# behind the 20-byte parameter header that fuzz_mux reads (verbatim frame,
# sample rate, channel count, sample width, lock mode, count choice), with a
# set of parameters that the profile accepts. A few header-only seeds ask
# fuzz_mux to synthesise the DIF channel headers itself.
# OUTDIR/reader: inputs of fuzz_reader: an option byte, then DV bytes: each
# profile's single frame, a two- or three-frame clip with 48 kHz stereo audio from
# FFmpeg's DV muxer, and a frame cut short.
# OUTDIR/audio_header: inputs of fuzz_audio_header: a byte of junk length,
# then a short audio file of each kind the header reader knows, written by
# FFmpeg (WAV, RF64, Wave64, AIFF, AIFF-C, AU, CAF, 24-bit WAV with
# WAVE_FORMAT_EXTENSIBLE, IMA and Microsoft ADPCM WAV, IMA ADPCM AIFF-C; to
# a file and to a pipe) and SoX (AU with an
# annotation, CAF through libsndfile), and the first 600 bytes of each.
# OUTDIR/frames: the bare DV frames.
# OUTDIR/journal: inputs of fuzz_journal, copied from fuzz/seeds/journal:
# journals written by the undo journal's writer (an interrupted edit with an
# uncommitted tail, a finished edit kept, an edit that wrote nothing), each
# behind the mode byte 00, and one input of the writer round trip (mode 01).
set -euo pipefail
out=${1:?usage: make_corpus.sh OUTDIR}
mkdir -p "$out/mux" "$out/reader" "$out/frames" "$out/journal" "$out/audio_header"
cp "$(dirname "$0")"/seeds/journal/* "$out/journal/"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# name, size, pixel format, rate, video_format. At 525/60 4:1:1 the encoder
# writes the IEC 61834 profile; the SMPTE 314M 25 Mb/s seed at 525/60 reuses
# that bitstream with video_format 2 (the library reads only the headers'
# FSC, FSP and DSF).
profiles=(
  "iec525 720x480 yuv411p 30000/1001 1"
  "iec625 720x576 yuv420p 25 1"
  "dvcpro525 720x480 yuv411p 30000/1001 2"
  "dvcpro625 720x576 yuv411p 25 2"
  "dvcpro50_525 720x480 yuv422p 30000/1001 3"
  "dvcpro50_625 720x576 yuv422p 25 3"
  "hd1080_60 1280x1080 yuv422p 30000/1001 4"
  "hd1080_50 1440x1080 yuv422p 25 4"
  "hd720_60 960x720 yuv422p 60000/1001 5"
  "hd720_50 960x720 yuv422p 50 5"
)

# The 20 header bytes, as hex byte values; missing ones are 00. Byte order:
# format, rate, channels, stride, bits, flags, count mode, count pick, map
# mode, mask (2 bytes), layout, frame mode (02 = frame verbatim), 3 spare
# bytes, wild word.
header() {
  local b=("$@") i hex=""
  for ((i = 0; i < 20; i++)); do hex+="\\x${b[i]:-00}"; done
  printf '%s' "$hex"
}
emit() {  # name header [framefile]
  { printf "$2"; if [ -n "${3:-}" ]; then cat "$3"; fi; } >"$out/mux/$1"
}
real() {  # format-1 rate-code channels bits-code flags count-pick
  header "0$1" "0$2" "0$3" 00 "0$4" "0$5" 00 "0$6" 00 00 00 00 02
}

for p in "${profiles[@]}"; do
  read -r name size pix rate fmt <<<"$p"
  f="$tmp/$name.dv"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=$size:rate=$rate" -frames:v 1 \
    -pix_fmt "$pix" -c:v dvvideo -f rawvideo "$f"
  cp "$f" "$out/frames/$name.dv"
  { printf '\x00'; cat "$f"; } >"$out/reader/${name}_frame"
  { printf '\x04'; head -c 100000 "$f"; } >"$out/reader/${name}_truncated"
  clip="$tmp/${name}_clip.dv"
  dur=$(awk -v r="$rate" 'BEGIN { split(r, q, "/"); fps = q[2] ? q[1] / q[2] : q[1]; printf "%.4f", 2.5 / fps }')
  if ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=$size:rate=$rate:duration=$dur" \
      -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=$dur" -ac 2 \
      -pix_fmt "$pix" -c:v dvvideo -c:a pcm_s16le -f dv "$clip" 2>/dev/null && [ -s "$clip" ]; then
    { printf '\x00'; cat "$clip"; } >"$out/reader/${name}_clip_audio"
  fi
  v=$((fmt - 1))
  case $fmt in
    1)
      emit "${name}_48k_2ch" "$(real $v 2 2 0 1 0)" "$f"
      emit "${name}_48k_1ch_1602" "$(real $v 2 1 0 1 1)" "$f"
      emit "${name}_32k_2ch" "$(real $v 0 2 0 1 1)" "$f"
      emit "${name}_44k_unlocked" "$(real $v 1 2 0 5 0)" "$f"
      emit "${name}_32k_12bit_4ch" "$(real $v 0 4 1 1 1)" "$f"
      ;;
    2) emit "${name}_48k_2ch" "$(real $v 2 2 0 1 0)" "$f" ;;
    3) emit "${name}_48k_4ch" "$(real $v 2 4 0 1 0)" "$f" ;;
    *) emit "${name}_48k_8ch" "$(real $v 2 8 0 1 1)" "$f" ;;
  esac
done

# Header-only seeds: fuzz_mux builds the frame from scratch (frame mode 0),
# one to four DIF channel blocks at 525/60 or 625/50, short and long buffers.
emit synth_iec525_1block "$(header 00 02 02 00 00 01)"
emit synth_hd625_4blocks "$(header 03 02 08 00 00 01 00 00 00 00 00 0b)"
emit synth_50_2blocks_long "$(header 02 02 04 00 00 01 00 00 00 00 00 01 b0)"
emit synth_fifth_block "$(header 03 02 08 00 00 01 00 00 00 00 00 07)"
emit synth_explicit_map_12bit "$(header 00 00 04 00 01 02 00 01 00 0f 00 00)"
emit synth_wrong_channel "$(header 03 02 08 00 00 01 00 00 00 00 00 03 07)"
# Audio files of 240 stereo sample frames: whole, then their first 600 bytes.
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=0.005" \
  -ac 2 "$tmp/tone.wav"
audio_seed() {  # name file
  { printf '\x00'; cat "$2"; } >"$out/audio_header/$1"
  { printf '\x07'; head -c 600 "$2"; } >"$out/audio_header/$1_cut"
}
for kind in "wav:-f wav" "rf64:-f wav -rf64 always" "w64:-f w64" "aiff:-f aiff" \
  "aifc_float:-f aiff -c:a pcm_f32be" "au:-f au" "caf:-f caf" "wav_extensible:-f wav -c:a pcm_s24le" \
  "wav_ima_adpcm:-f wav -c:a adpcm_ima_wav" "wav_ms_adpcm:-f wav -c:a adpcm_ms" \
  "aifc_ima4:-f aiff -c:a adpcm_ima_qt"; do
  name=${kind%%:*}
  # shellcheck disable=SC2086
  ffmpeg -nostdin -v error -y -i "$tmp/tone.wav" ${kind#*:} "$tmp/$name"
  audio_seed "$name" "$tmp/$name"
  # shellcheck disable=SC2086
  ffmpeg -nostdin -v error -i "$tmp/tone.wav" ${kind#*:} - | cat >"$tmp/${name}_pipe"
  audio_seed "${name}_pipe" "$tmp/${name}_pipe"
done
if command -v sox >/dev/null; then
  for ext in au caf; do
    sox "$tmp/tone.wav" "$tmp/sox.$ext"
    audio_seed "sox_$ext" "$tmp/sox.$ext"
  done
fi
echo "seed corpus: $(ls "$out/mux" | wc -l) inputs in $out/mux, $(ls "$out/reader" | wc -l) in $out/reader, $(ls "$out/audio_header" | wc -l) in $out/audio_header"
