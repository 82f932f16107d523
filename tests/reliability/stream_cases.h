// One well-formed call per stream type and system, shared by the
// reliability tests: modes of the test harness's profile table, a frame of
// DIF channel blocks from its frame builder, a settings record with its slot
// map filled in by the caller, and a sample buffer that every case can read
// (8 channels, stride 16).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dv_profiles.h"
#include "dvmux.h"
#include "frame_builder.h"
#include "mux_call.h"

namespace dvmux_reliability {

using dvmux_test::stream_mode;

struct stream_case {
    const stream_mode *mode;
    uint8_t channels;
    uint32_t per_channel;  // samples of each channel in the frame
    std::string name;      // "iec25_525_48k_2ch"

    uint32_t total() const { return per_channel * channels; }
};

// gtest prints a case by its name.
inline void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

// 12-bit is last: its call rewrites the sample buffer, so tests that share
// one buffer between calls leave it out.
inline const std::vector<stream_case> &stream_cases() {
    static const std::vector<stream_case> cases = [] {
        struct row {
            const char *mode;
            uint8_t channels;
            uint32_t per_channel;
        };
        const row rows[] = {
            {"iec25_525_48k", 2, 1602},         {"iec25_625_44k_unlocked", 2, 1764},
            {"smpte25_625_48k", 2, 1920},       {"smpte50_525_48k", 4, 1600},
            {"smpte100_1080_625_48k", 8, 1920}, {"smpte100_720_525_48k", 8, 1602},
            {"iec25_625_32k_12bit", 4, 1280},
        };
        std::vector<stream_case> v;
        for (const row &r : rows) {
            const stream_mode &m = dvmux_test::stream_mode_named(r.mode);
            v.push_back({&m, r.channels, r.per_channel, dvmux_test::case_name(m, r.channels)});
        }
        return v;
    }();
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

inline std::vector<uint8_t> make_frame(const stream_case &c) {
    return dvmux_test::build_frame(c.mode->profile->dsf, c.mode->profile->dif_channels);
}

// The settings and video records of the case, with the library's own layout
// filled in once and then used as the caller's map (auto_slot_map 0), so
// that the record is only read.
inline dvmux_test::call_setup make_call(const stream_case &c) {
    dvmux_test::call_setup call = dvmux_test::make_call(*c.mode, c.channels);
    call.settings.stride_floor = 2 * c.channels;
    call.settings.sample_stride = SAMPLE_STRIDE;
    std::vector<uint8_t> frame = make_frame(c);
    std::vector<uint8_t> samples = make_samples();
    dvmux_test::mux(frame, samples, c.total(), call);
    call.settings.auto_slot_map = 0;
    return call;
}

}  // namespace dvmux_reliability
