// Frames for the reader's tests: audio written by the library's public
// entry point into the harness's blank frames (frame_builder.h), and test
// signals.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dvmux.h"

namespace reader_test {

// One mode of the library.
struct Mode {
    uint8_t video_format;  // DVMUX_VIDEO_*
    uint8_t dsf;
    uint32_t rate;
    int32_t bits;  // 16 or 12
    uint8_t channels;
    bool unlocked;
    uint32_t samples;  // per channel
    // 0: automatic slot map; otherwise bit 4d + s sets slot_map[d][s].
    uint16_t slots = 0;
    const char *name = "";  // of the harness's stream mode, when made from one
};

// A mode of the test harness's profile table ("iec25_525_48k") with a
// channel count, a per-channel sample count and the slot bits.
Mode mode_of(const char *stream_mode, uint8_t channels, uint32_t samples, uint16_t slots = 0);
// "iec25_525_48k_2ch_1600", "..._map0005": a test parameter name.
std::string mode_name(const Mode &m);
// gtest prints a mode by its name.
inline void PrintTo(const Mode &m, std::ostream *os) { *os << mode_name(m); }

// DIF channel blocks of the profile: 1 for 25 Mb/s, 2 for 50, 4 for 100.
unsigned dif_channels_of(uint8_t video_format);

// Writes `pcm` (interleaved, mode.channels per sample frame, mode.samples
// frames) into the frame. 12-bit calls leave the codes in pcm, as the library
// converts in place. Returns the library's code.
int32_t mux(std::vector<uint8_t> &frame, std::vector<int16_t> &pcm, const Mode &mode);

// A deterministic signal of `frames` sample frames of `channels` channels:
// a different ramp-and-noise pattern per channel that also visits the
// extremes -32768, 32767 and 0.
std::vector<int16_t> test_signal(unsigned channels, uint32_t frames, uint32_t seed);

}  // namespace reader_test
