// Running the dvmux command from tests, and reading its output back with
// FFmpeg: the command-line suites' view of the shared test harness
// (tests/support).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoders.h"
#include "files.h"

namespace tooltest {

using dvmux_test::exists;
using dvmux_test::ffmpeg_audio;  // FFmpeg's decoding of audio stream k, interleaved s16
using dvmux_test::read_file;
using dvmux_test::write_file;
using dvmux_test::write_wav;  // a 16-bit PCM WAV file of interleaved samples

struct result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs a shell command line (sh -c, standard input empty); captures stdout
// and stderr.
result sh(const std::string &command);
// Runs the dvmux command with these arguments (already quoted as needed).
result dvmux(const std::string &args);

// The harness's short FFmpeg-made video-only clip of a profile, by the
// command's profile name ("iec25-625"; 6 frames, 4 of the 1080-line
// profiles, 8 of the 720-line).
std::string fixture(const std::string &profile);
std::string work();  // a scratch folder for one test binary

// Names in dir other than "." and "..".
std::vector<std::string> list_dir(const std::string &dir);

// Distinct, reproducible test samples; never -32768.
int16_t test_sample(unsigned channel, uint64_t t);
std::vector<int16_t> test_audio(unsigned channels, uint64_t frames);

// The audio streams FFmpeg finds, each as "rate,channels".
std::vector<std::string> ffprobe_audio(const std::string &path);

// A clip of `frames` frames of a profile, cycling through the frames of the
// harness's clip.
void make_long_clip(const std::string &profile, unsigned frames, const std::string &path);

}  // namespace tooltest
