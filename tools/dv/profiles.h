// What each DV video format carries: audio channels, sample rates, lock
// modes. Used to pick defaults and to word errors before any frame is read.
#pragma once

#include <cstdint>
#include <string>

namespace dvtool {

// Most audio channels of a video format; twelve_bit: the IEC 61834 32 kHz
// four-channel mode.
inline uint32_t max_channels(int video_format, bool twelve_bit) {
    switch (video_format) {
        case 1:
            return twelve_bit ? 4 : 2;
        case 2:
            return 2;
        case 3:
            return 4;
        default:
            return 8;
    }
}

inline bool is_smpte(int video_format) { return video_format >= 2; }

// Frames per second of a system, as a fraction.
inline double frame_rate(bool pal, int video_format) {
    const double base = pal ? 25.0 : 30000.0 / 1001.0;
    return video_format == 5 ? 2 * base : base;  // 720-line: progressive frames
}

}  // namespace dvtool
