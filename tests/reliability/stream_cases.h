// One well-formed call per stream type and system, shared by the
// reliability tests: the frame (DIF channel blocks from the test support's
// builder), a settings record with its slot map filled in by the caller, and
// a sample buffer that every case can read (8 channels, stride 16).
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "dvmux.h"
#include "frame_builder.h"

namespace dvmux_reliability {

struct stream_case {
    const char *name;
    uint8_t video_format;
    uint8_t dsf;
    unsigned dif_channels;  // DIF channel blocks in the frame
    uint8_t channels;
    uint32_t sample_rate;
    int32_t bits;
    uint32_t per_channel;
    int32_t unlocked_audio;
};

// gtest prints a case by its name.
inline void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

// 12-bit is last: its call rewrites the sample buffer, so tests that share
// one buffer between calls leave it out.
inline const std::vector<stream_case> &stream_cases() {
    static const std::vector<stream_case> cases = {
        {"iec25_525_48k_2ch", DVMUX_VIDEO_IEC_25, 0, 1, 2, 48000, 16, 1602, 0},
        {"iec25_625_44k_2ch", DVMUX_VIDEO_IEC_25, 1, 1, 2, 44100, 16, 1764, 1},
        {"smpte25_625_48k_2ch", DVMUX_VIDEO_SMPTE_25, 1, 1, 2, 48000, 16, 1920, 0},
        {"smpte50_525_48k_4ch", DVMUX_VIDEO_SMPTE_50, 0, 2, 4, 48000, 16, 1600, 0},
        {"smpte100a_625_48k_8ch", DVMUX_VIDEO_SMPTE_100A, 1, 4, 8, 48000, 16, 1920, 0},
        {"smpte100b_525_48k_8ch", DVMUX_VIDEO_SMPTE_100B, 0, 4, 8, 48000, 16, 1602, 0},
        {"iec25_625_32k_12bit_4ch", DVMUX_VIDEO_IEC_25, 1, 1, 4, 32000, 12, 1280, 0},
    };
    return cases;
}

constexpr int32_t SAMPLE_STRIDE = 16;
constexpr uint32_t MAX_FRAMES = 1944;

// 8 channels of 16-bit samples, stride 16: a deterministic signal with
// full-scale values in it.
inline std::vector<uint8_t> make_samples(uint32_t seed = 1) {
    std::vector<uint8_t> s(MAX_FRAMES * SAMPLE_STRIDE);
    uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        x = x * 1103515245u + 12345u;
        uint16_t v = static_cast<uint16_t>(x >> 16);
        if (i % 97 == 0) v = 0x8000;
        s[i] = static_cast<uint8_t>(v);
        s[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return s;
}

// Settings with the library's own layout filled in once, then used as the
// caller's map (auto_slot_map 0), so that the record is only read.
inline dv_mux_settings make_settings(const stream_case &c) {
    dv_mux_settings s;
    std::memset(&s, 0, sizeof s);
    s.channels = c.channels;
    s.sample_rate = c.sample_rate;
    s.bits_per_sample = c.bits;
    s.stride_floor = 2 * c.channels;
    s.sample_stride = SAMPLE_STRIDE;
    s.auto_slot_map = 1;
    s.unlocked_audio = c.unlocked_audio;
    dv_video_settings v{};
    v.video_format = c.video_format;
    std::vector<uint8_t> frame = dvmux_test::build_frame(c.dsf, c.dif_channels);
    std::vector<uint8_t> samples = make_samples();
    dv_muxaudio(frame.data(), static_cast<uint32_t>(frame.size()), samples.data(),
                c.per_channel * c.channels, &s, &v);
    s.auto_slot_map = 0;
    return s;
}

inline dv_video_settings make_video(const stream_case &c) {
    dv_video_settings v;
    std::memset(&v, 0, sizeof v);
    v.video_format = c.video_format;
    return v;
}

inline std::vector<uint8_t> make_frame(const stream_case &c) {
    return dvmux_test::build_frame(c.dsf, c.dif_channels);
}

}  // namespace dvmux_reliability
