// What the real-decoder checks share: making short video-only DV clips with
// FFmpeg's dvvideo encoder, muxing known PCM into every frame through the
// exported dv_muxaudio(), and reading the audio back with FFmpeg (ffprobe,
// ffmpeg -f s16le) and with libdv.
//
// Everything lives in a folder of the build tree; nothing outside the build
// directory is read, and every file is made afresh by the test that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dvdec {

// One kind of DV stream that FFmpeg's dvvideo encoder makes, and how dvmux is
// told about it. FFmpeg picks the profile from frame size, frame rate and
// pixel format alone; `lavfi_size`, `lavfi_rate` and `pix_fmt` are the
// encoder's input.
struct profile {
    const char *name;  // short name, used in file names
    const char *lavfi_size;
    const char *lavfi_rate;
    const char *pix_fmt;
    uint8_t video_format;   // DVMUX_VIDEO_*
    uint8_t dsf;            // 0: 525/60 (10 DIF sequences), 1: 625/50 (12)
    unsigned dif_channels;  // DIF channel blocks in one frame FFmpeg writes
};

// Bytes of one DIF channel block, and of one frame as FFmpeg writes it.
size_t channel_block_bytes(uint8_t dsf);
size_t frame_bytes(const profile &p);

// The folder (in the build tree) that holds this suite's files; created on
// first use.
std::string work_dir();

// Runs a shell command; returns its exit status (-1 when it did not run).
// Standard output goes to `out` when it is not null; standard error is left
// alone so that the test log shows FFmpeg's complaints.
int run(const std::string &command, std::vector<uint8_t> *out = nullptr);

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);

// Makes a video-only clip of `frames` frames of the profile and returns its
// bytes (frames * frame_bytes(p)); empty when FFmpeg failed. The file is
// removed once read.
std::vector<uint8_t> make_clip(const profile &p, unsigned frames, const std::string &path);

// The audio streams that ffprobe reports for a file; `status` receives
// ffprobe's exit status.
struct stream_info {
    unsigned channels;
    unsigned sample_rate;
};
std::vector<stream_info> probe_audio(const std::string &path, int *status = nullptr);

// Audio stream k of a file as FFmpeg decodes it: interleaved signed 16-bit
// samples in the stream's own channel order. `status` receives ffmpeg's exit
// status (non-zero, for instance, for a stream without any packet).
std::vector<int16_t> ffmpeg_audio(const std::string &path, unsigned k, int *status = nullptr);

// Header block fields of a DIF channel block (its first 80 bytes).
unsigned dif_channel_of(const uint8_t *header);
void set_dif_channel(uint8_t *block, unsigned d);
// Sets APT (byte 4, bits 3..1) and AP1..AP3 (bytes 5..7, bits 3..1) of a
// header block: 0 marks IEC 61834 consumer DV, 1 SMPTE 314M / 370M.
void set_application_ids(uint8_t *header, unsigned value);

// What libdv makes of one frame's audio.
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
libdv_frame libdv_audio(const uint8_t *frame, size_t len);

}  // namespace dvdec
