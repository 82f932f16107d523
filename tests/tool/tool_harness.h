// Running the dvmux command from tests, and reading its output back with
// FFmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tooltest {

struct result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs a shell command line; captures stdout and stderr.
result sh(const std::string &command);
// Runs the dvmux command with these arguments (already quoted as needed).
result dvmux(const std::string &args);

std::string fixtures();  // FFmpeg-made video-only clips
std::string work();      // a scratch folder for one test binary

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
bool exists(const std::string &path);
// Names in dir other than "." and "..".
std::vector<std::string> list_dir(const std::string &dir);

// A 16-bit PCM WAV file of interleaved samples.
void write_wav(const std::string &path, unsigned channels, unsigned rate,
               const std::vector<int16_t> &interleaved);
// Distinct, reproducible test samples; never -32768.
int16_t test_sample(unsigned channel, uint64_t t);
std::vector<int16_t> test_audio(unsigned channels, uint64_t frames);

// FFmpeg's decoding of audio stream k of a file, interleaved s16.
std::vector<int16_t> ffmpeg_audio(const std::string &path, unsigned k);
// Number of audio streams FFmpeg finds, and their "rate:channels".
std::vector<std::string> ffprobe_audio(const std::string &path);

// Concatenates FFmpeg-made fixture frames into a longer clip (frames copies,
// cycling through the fixture's frames).
void make_long_clip(const std::string &fixture, unsigned frames, const std::string &path);

}  // namespace tooltest
