// Settings records for a call of dv_muxaudio() and the call itself, through
// the public header only.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "dv_profiles.h"
#include "dvmux.h"

namespace dvmux_test {

struct call_setup {
    dv_mux_settings settings;
    dv_video_settings video;
};

// A settings record with every byte zero except the fields named; the
// automatic slot map, locked audio and a stride of 2 x channels unless
// changed afterwards.
inline call_setup make_call(uint8_t video_format, uint8_t channels, uint32_t sample_rate,
                            int32_t bits_per_sample = 16) {
    call_setup c;
    std::memset(&c, 0, sizeof c);
    c.settings.channels = channels;
    c.settings.sample_rate = sample_rate;
    c.settings.bits_per_sample = bits_per_sample;
    c.settings.stride_floor = 0;
    c.settings.auto_slot_map = 1;
    c.settings.unlocked_audio = 0;
    c.settings.sample_stride = 2 * channels;
    c.video.video_format = video_format;
    return c;
}

// The same for one mode of a profile: its video format, rate, sample width
// and lock mode.
inline call_setup make_call(const stream_mode &m, uint8_t channels) {
    call_setup c = make_call(m.profile->video_format, channels, m.sample_rate, m.bits);
    c.settings.unlocked_audio = m.unlocked ? 1 : 0;
    return c;
}

// Sets a caller's slot map (auto_slot_map 0) with 1 in the listed
// [DIF channel][slot] entries.
struct slot {
    int d;
    int s;
};
inline void set_caller_map(call_setup &c, std::initializer_list<slot> set) {
    c.settings.auto_slot_map = 0;
    std::memset(c.settings.slot_map, 0, sizeof c.settings.slot_map);
    for (const slot e : set) {
        c.settings.slot_map[e.d][e.s] = 1;
    }
}
// The same from a whole map.
inline void set_caller_map(call_setup &c, const int32_t (&map)[4][4]) {
    c.settings.auto_slot_map = 0;
    std::memcpy(c.settings.slot_map, map, sizeof c.settings.slot_map);
}

// Bytes of the sample buffer a call with this stride reads for n frames.
inline std::size_t sample_extent(uint32_t n, uint8_t channels, int32_t stride) {
    return n == 0 ? 0 : (n - 1) * static_cast<std::size_t>(stride) + 2u * channels;
}

inline void put_le16(std::vector<uint8_t> &buf, std::size_t at, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    buf[at] = static_cast<uint8_t>(u & 0xFF);
    buf[at + 1] = static_cast<uint8_t>(u >> 8);
}
inline int16_t get_le16(const std::vector<uint8_t> &buf, std::size_t at) {
    return static_cast<int16_t>(static_cast<uint16_t>(buf[at] | (buf[at + 1] << 8)));
}

inline int32_t mux(std::vector<uint8_t> &frame, std::vector<uint8_t> &samples,
                   uint32_t total_samples, call_setup &c) {
    return dv_muxaudio(frame.data(), static_cast<uint32_t>(frame.size()),
                       samples.empty() ? nullptr : samples.data(), total_samples, &c.settings,
                       &c.video);
}

}  // namespace dvmux_test
