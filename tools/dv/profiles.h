// What each DV video format carries: audio channels, sample rates, lock
// modes. Used to pick defaults and to word errors before any frame is read.
#pragma once

#include <cstdint>
#include <string>

#include "dv/dv_geometry.h"
#include "dv/dv_stream.h"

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

// DIF channel blocks in one frame of a video format: 1 at 25 Mb/s, 2 at
// 50 Mb/s, 4 for 1080-line frames; 0 for 720-line frames, which hold 2 (one
// frame of a two-frame audio period, as FFmpeg writes them) or 4 (the whole
// period).
inline unsigned dif_channels_of(int video_format) {
    return video_format <= 2 ? 1u : video_format == 3 ? 2u : video_format == 4 ? 4u : 0u;
}

// DIF channels of one audio period of a video format: 1 at 25 Mb/s, 2 at
// 50 Mb/s, 4 at 100 Mb/s (a 720-line period spans two frames of 2).
inline unsigned period_dif_channels(int video_format) {
    return video_format <= 2 ? 1u : video_format == 3 ? 2u : 4u;
}

// Whether the frames of a stream (profile p, every frame of which holds
// p.dif_channels DIF channel blocks) can be those of video format fmt,
// detected or given with --format: "" when they can, else the sentence,
// without the file's name, that says why not ("frame 0 holds 1 DIF
// channel, but ... frames hold 4 ...").
std::string format_misfit(const dvs_profile &p, int fmt, bool forced);

// Frames per second of a system and video format: 720-line frames are
// progressive, two to an interlaced frame's time.
inline double frame_rate(bool pal, int video_format) {
    return (video_format == 5 ? 2.0 : 1.0) / frame_seconds(pal ? 1 : 0);
}

}  // namespace dvtool
