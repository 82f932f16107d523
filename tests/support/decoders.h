// Independent readers of a DV file's audio: FFmpeg (its ffprobe and ffmpeg
// commands) and libdv (the library, frame by frame). What they decode is
// compared with what the library wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dvmux_test {

// Paths of the FFmpeg commands the build found.
const char *ffmpeg_command();
const char *ffprobe_command();

// The audio streams ffprobe reports for a file, in stream order; `status`
// receives ffprobe's exit status.
struct stream_info {
    unsigned channels;
    unsigned sample_rate;
    bool operator==(const stream_info &) const = default;
};
std::vector<stream_info> ffprobe_audio(const std::string &path, int *status = nullptr);

// Audio stream k of a file as FFmpeg decodes it: interleaved signed 16-bit
// samples in the stream's own channel order. `status` receives ffmpeg's
// exit status (non-zero, for instance, for a stream without any packet).
// What FFmpeg says on standard error is passed on to the test's log.
std::vector<int16_t> ffmpeg_audio(const std::string &path, unsigned k, int *status = nullptr);

// What libdv makes of one frame's audio (25 Mb/s frames; libdv reads the
// AAUX packs as IEC 61834 or SMPTE 314M after APT of the header block).
struct libdv_frame {
    bool decoded = false;  // dv_decode_full_audio() returned true
    int standard = 0;      // decoder->std: 1 SMPTE 314M, 2 IEC 61834
    int frequency = 0;
    int channels = 0;
    int samples = 0;            // per channel
    bool four_channel = false;  // dv_is_4ch(): the 12-bit four-channel mode
    // [channel][sample]: `channels` buffers, or all four in the 12-bit
    // four-channel mode.
    std::vector<std::vector<int16_t>> pcm;
};
libdv_frame libdv_audio(const uint8_t *frame, std::size_t len);

// libdv's reading of a whole file of 25 Mb/s frames: the first two channels
// of every frame, interleaved; the rate and channel count of the first
// frame. `frames` counts the frames read, `decoded` is false when a frame
// was not a DV frame or libdv found no audio in it.
struct libdv_file {
    bool decoded = false;
    unsigned frames = 0;
    int frequency = 0;
    int channels = 0;
    std::vector<int16_t> stereo;
};
libdv_file libdv_file_audio(const std::string &path);

}  // namespace dvmux_test
