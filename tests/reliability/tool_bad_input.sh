#!/usr/bin/env bash
# The dvmux command under bad input, case by case: each must end with a
# non-zero exit and one clear message on stderr, leave no output file (and
# no temporary file) behind, and leave its input files unchanged. Cases the
# tool is documented to accept (another input rate, which it resamples) must
# succeed instead. Prints the table of cases with the tool's message.
#
#   tool_bad_input.sh PATH/TO/dvmux
#
# The wording of usage errors and of failures to open a file, for every
# subcommand, is tests/tool/command_line_test.cpp's; the failures mux names
# (output is the input, too many DIF channels for a forced format, ...) are
# tests/tool/mux_command_test.cpp's. This script keeps the damaged and odd
# inputs, the full device and the signals.
#
# Fixtures are made with FFmpeg in a temporary directory. "Full output" uses
# a private character device with the numbers of /dev/full (1, 7), made with
# mknod, instead of /dev/full itself: a tool that renamed its temporary file
# over the target would otherwise replace the system's device node. The case
# is skipped where mknod is not allowed.
set -uo pipefail
tool=$(realpath "${1:?usage: tool_bad_input.sh DVMUX}")
work=$(mktemp -d /tmp/dvmux-bad-input.XXXXXX)
trap 'exec 7>&- 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1

# Cases whose fault is known and reported, by name: they run and are shown,
# but do not fail the test while the fault stands. None at present.
known_faults=" ${DVMUX_KNOWN_TOOL_FAULTS-} "

ff() { ffmpeg -nostdin -v error -y "$@" || { echo "fixture: ffmpeg $* failed" >&2; exit 1; }; }
ff -f lavfi -i testsrc=size=720x576:rate=25:duration=0.2 -pix_fmt yuv420p -c:v dvvideo -f dv v.dv
ff -f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=0.1 -pix_fmt yuv411p -c:v dvvideo \
  -f dv v525.dv
ff -f lavfi -i testsrc=size=720x576:rate=25:duration=2 -pix_fmt yuv420p -c:v dvvideo -f dv long.dv
ff -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -ac 2 -c:a pcm_s16le a.wav
ff -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -ac 4 -c:a pcm_s16le a4.wav
ff -f lavfi -i sine=frequency=1000:sample_rate=22050:duration=1 -ac 2 -c:a pcm_s16le a22k.wav
ff -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -ac 2 -c:a mp2 -f wav amp2.wav
ff -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -ac 2 -c:a pcm_s16le -f s16le a.raw
: >empty.dv
: >empty.wav
head -c 360000 v.dv >truncated.dv       # two and a half frames
head -c 100000 v.dv >truncated_first.dv # less than one frame
cat v.dv v525.dv >mixed.dv              # 625/50 frames, then 525/60 frames
python3 -c 'import random, sys
r = random.Random(8)
sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(300000)))' >garbage.dv
head -c 30 a.wav >corrupt.wav # the RIFF header cut inside the fmt chunk
mknod full c 1 7 2>/dev/null || echo "note: mknod is not allowed here; the full-output case is skipped"

inputs=(v.dv v525.dv long.dv a.wav a4.wav a22k.wav amp2.wav a.raw empty.dv empty.wav truncated.dv
        truncated_first.dv mixed.dv garbage.dv corrupt.wav)
sums() { sha256sum "${inputs[@]}"; }
listing() { ls -A | grep -v -x -e full; }
before_sums=$(sums)
before_list=$(listing)

failures=0
rows=()
row() { rows+=("$(printf '%-34s %-5s %s' "$1" "$2" "$3")"); }

# verdict NAME EXPECT RC MESSAGE [PROBLEM...]: records the row and counts a
# failure unless the case is a known fault.
verdict() {
  local name=$1 expect=$2 rc=$3 msg=$4
  shift 4
  if [ $# -eq 0 ]; then
    if [[ $known_faults == *" $name "* ]]; then
      msg="$msg   [listed as a known fault but behaved: take it off the list]"
    fi
    row "$name" "$rc" "$msg"
  elif [[ $known_faults == *" $name "* ]]; then
    row "$name" "$rc" "$msg   [KNOWN FAULT: $*]"
  else
    row "$name" "$rc" "$msg   [FAILED: $*]"
    failures=$((failures + 1))
  fi
}

# check NAME EXPECT(fail|ok) ARGS...: runs `dvmux ARGS` and checks the outcome.
check() {
  local name=$1 expect=$2
  shift 2
  timeout 120 "$tool" "$@" >stdout.txt 2>stderr.txt </dev/null
  local rc=$?
  local msg problems=()
  msg=$(grep -v '^Try ' stderr.txt | head -n 1)
  [ -n "$msg" ] || msg="(no message)"
  if [ "$expect" = fail ]; then
    [ "$rc" -ne 0 ] || problems+=("exit 0")
    grep -q . stderr.txt || problems+=("nothing on stderr")
    [ "$(grep -c . stderr.txt)" -le 2 ] || problems+=("more than one message")
    [ ! -e out.dv ] || problems+=("out.dv left behind")
  else
    [ "$rc" -eq 0 ] || problems+=("exit $rc")
    [ -s out.dv ] || problems+=("no output")
    msg=$(head -n 1 stdout.txt | cut -c1-110)
    [ -n "$msg" ] || msg="(accepted)"
  fi
  rm -f out.dv stdout.txt stderr.txt
  [ "$(sums)" = "$before_sums" ] || problems+=("an input file changed")
  [ "$(listing)" = "$before_list" ] || problems+=("files left: $(comm -13 <(echo "$before_list") <(listing) | tr '\n' ' ')")
  verdict "$name" "$expect" "$rc" "$msg" "${problems[@]}"
  # Temporary files a faulty case left would spoil the next cases.
  rm -f .*.dvmux-* 2>/dev/null
}

check dv_empty fail mux empty.dv a.wav -o out.dv
check dv_truncated_last_frame fail mux truncated.dv a.wav -o out.dv
check dv_truncated_first_frame fail mux truncated_first.dv a.wav -o out.dv
check dv_garbage fail mux garbage.dv a.wav -o out.dv
check dv_mixed_profile fail mux mixed.dv a.wav -o out.dv
check dv_wrong_profile_channels fail mux v525.dv a4.wav -o out.dv
check audio_empty fail mux v.dv empty.wav -o out.dv
check audio_corrupt fail mux v.dv corrupt.wav -o out.dv
check audio_unsupported_codec fail mux v.dv amp2.wav -o out.dv
check audio_unsupported_raw_format fail mux v.dv - --raw s12le:48000:2 -o out.dv
check audio_rate_refused_by_format fail mux -f smpte25 -r 44100 v.dv a.wav -o out.dv
check audio_rate_not_a_dv_rate fail mux -r 22050 v.dv a.wav -o out.dv
check audio_other_rate_resampled ok mux v.dv a22k.wav -o out.dv
check out_not_a_directory fail mux v.dv a.wav -o a.wav/out.dv
check out_is_a_directory fail mux v.dv a.wav -o .
if [ -c full ]; then
  check out_device_full fail mux v.dv a.wav -o full
  [ -c full ] || { verdict out_device_full fail - "the device node was replaced by a regular file" \
                     "device node replaced"; rm -f full; }
fi

# signal SIG: interrupts a run that is writing: the audio comes through a
# pipe that delivers a second of audio and then stalls, so the tool has
# written frames into its temporary file and waits for more.
signal() {
  local sig=$1 name="interrupted_by_$1"
  rm -f fifo && mkfifo fifo
  "$tool" mux long.dv - --raw s16le:48000:2 -j 1 -q -o out.dv <fifo >stdout.txt 2>stderr.txt &
  local pid=$!
  exec 7>fifo
  head -c 192000 a.raw >&7
  local seen=no i
  for ((i = 0; i < 200; i++)); do
    if compgen -G '.out.dv.dvmux-*' >/dev/null; then seen=yes; break; fi
    sleep 0.05
  done
  sleep 0.2
  kill "-$sig" "$pid"
  wait "$pid"
  local rc=$?
  exec 7>&-
  rm -f fifo
  local msg problems=()
  msg=$(head -n 1 stderr.txt)
  [ -n "$msg" ] || msg="(no message; ended by SIG$sig)"
  [ "$seen" = yes ] || msg="$msg (no temporary file was seen before the signal)"
  [ "$rc" -ne 0 ] || problems+=("exit 0")
  [ ! -e out.dv ] || problems+=("out.dv left behind")
  rm -f out.dv stdout.txt stderr.txt
  [ "$(sums)" = "$before_sums" ] || problems+=("an input file changed")
  [ "$(listing)" = "$before_list" ] || problems+=("files left: $(comm -13 <(echo "$before_list") <(listing) | tr '\n' ' ')")
  verdict "$name" fail "$rc" "$msg" "${problems[@]}"
  rm -f .*.dvmux-* 2>/dev/null
}
signal INT
signal TERM

printf '%-34s %-5s %s\n' case exit "message (first line of stderr; stdout for accepted cases)"
printf '%s\n' "${rows[@]}"
if [ "$failures" -ne 0 ]; then
  echo "tool_bad_input: $failures case(s) failed" >&2
  exit 1
fi
echo "tool_bad_input: every case behaved"
