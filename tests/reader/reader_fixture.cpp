/*
 * Turns a named harness mode into a call of dv_muxaudio and makes the samples for it, so that
 * tests can read the written frame back. A Mode carries the settings from mode_of to mux, which
 * builds the call, and to mode_name for the test's name. mux expects a blank frame made for the
 * same format, and pcm holding samples times channels values.
 */
#include "reader_fixture.h"

#include <cstdio>
#include <cstring>

#include "dv_profiles.h"
#include "mux_call.h"

namespace reader_test {

Mode mode_of(const char *stream_mode, uint8_t channels, uint32_t samples, uint16_t slots) {
    const dvmux_test::stream_mode &m = dvmux_test::stream_mode_named(stream_mode);
    // The name pointer borrows the string of the harness's entry, so the Mode must not outlive
    // that entry.
    return {m.profile->video_format,
            m.profile->dsf,
            m.sample_rate,
            m.bits,
            channels,
            m.unlocked,
            samples,
            slots,
            m.name.c_str()};
}

std::string mode_name(const Mode &m) {
    std::string name =
        std::string(m.name) + "_" + std::to_string(m.channels) + "ch_" + std::to_string(m.samples);
    if (m.slots != 0) {
        char map[8];
        std::snprintf(map, sizeof map, "%04X", m.slots);
        name += std::string("_map") + map;
    }
    return name;
}

unsigned dif_channels_of(uint8_t video_format) {
    return dvmux_test::dv_profile_of(video_format, 0).dif_channels;
}

int32_t mux(std::vector<uint8_t> &frame, std::vector<int16_t> &pcm, const Mode &mode) {
    dvmux_test::call_setup c =
        dvmux_test::make_call(mode.video_format, mode.channels, mode.rate, mode.bits);
    c.settings.unlocked_audio = mode.unlocked ? 1 : 0;
    if (mode.slots != 0) {
        int32_t map[4][4] = {};
        for (int i = 0; i < 16; ++i) {
            // Bit i goes to row i / 4, column i % 4: 0x1004 sets map[0][2] and map[3][0].
            map[i / 4][i % 4] = (mode.slots >> i) & 1;
        }
        dvmux_test::set_caller_map(c, map);
    }
    // The sample buffer is little-endian 16-bit words, as on this host.
    return dv_muxaudio(frame.data(), static_cast<uint32_t>(frame.size()), pcm.data(),
                       mode.samples * mode.channels, &c.settings, &c.video);
}

std::vector<int16_t> test_signal(unsigned channels, uint32_t frames, uint32_t seed) {
    std::vector<int16_t> out(size_t{frames} * channels);
    uint32_t x = seed * 2654435761u + 12345u;
    for (uint32_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            x = x * 1664525u + 1013904223u;
            int32_t v;
            // The 7 * c shifts the pattern per channel: in frame 0, channel 0 takes case 0 and
            // channel 1 takes case 2, since 7 % 5 is 2.
            switch ((i + 7 * c) % 5) {
                case 0:
                    v = static_cast<int32_t>(x >> 16) - 32768;  // full-range noise
                    break;
                case 1:
                    v = static_cast<int32_t>((i * (c + 3) * 97u) % 65536u) - 32768;  // ramp
                    break;
                case 2:
                    v = static_cast<int32_t>(x >> 22) - 512;  // small values
                    break;
                default:
                    v = static_cast<int32_t>(x >> 18) - 8192;
                    break;
            }
            out[size_t{i} * channels + c] = static_cast<int16_t>(v);
        }
    }
    // The extremes, in every channel.
    for (unsigned c = 0; c < channels && frames >= 3; ++c) {
        // Written last, over the pattern of frames 0 to 2; a signal shorter than that has no room
        // for them and keeps its pattern.
        out[c] = -32768;
        out[channels + c] = 32767;
        out[2 * channels + c] = 0;
    }
    return out;
}

}  // namespace reader_test
