// The class of stream a call writes, derived from the video format and the
// audio parameters.
#pragma once

#include <cstdint>

namespace dvmux {

using stream_type = uint8_t;

constexpr stream_type STREAM_IEC_25 = 1;      // IEC 61834 25 Mb/s, 16-bit, 1-2 ch
constexpr stream_type STREAM_IEC_25_4CH = 2;  // IEC 61834 25 Mb/s, 32 kHz 12-bit, 1-4 ch
constexpr stream_type STREAM_314M_25 = 3;     // SMPTE 314M 25 Mb/s, 1-2 ch
constexpr stream_type STREAM_314M_50 = 4;     // SMPTE 314M 50 Mb/s, 1-4 ch in DIF ch 0-1
constexpr stream_type STREAM_370M_100 = 5;    // SMPTE 370M 100 Mb/s, 1-8 ch in DIF ch 0-3
constexpr stream_type STREAM_NONE = 255;

// video_format 1 gives STREAM_IEC_25_4CH at 32000 Hz with 12 bits and
// STREAM_IEC_25 otherwise; 2 gives 3; 3 gives 4; 4 and 5 give 5; any other
// value STREAM_NONE.
constexpr stream_type stream_type_of(uint8_t video_format, uint32_t sample_rate,
                                     int32_t bits_per_sample) {
    switch (video_format) {
        case 1:
            return (sample_rate == 32000 && bits_per_sample == 12) ? STREAM_IEC_25_4CH
                                                                   : STREAM_IEC_25;
        case 2:
            return STREAM_314M_25;
        case 3:
            return STREAM_314M_50;
        case 4:
        case 5:
            return STREAM_370M_100;
        default:
            return STREAM_NONE;
    }
}

// The most input channels a stream type carries; 0 for STREAM_NONE.
constexpr uint8_t stream_channel_limit(stream_type type) {
    switch (type) {
        case STREAM_IEC_25:
        case STREAM_314M_25:
            return 2;
        case STREAM_IEC_25_4CH:
        case STREAM_314M_50:
            return 4;
        case STREAM_370M_100:
            return 8;
        default:
            return 0;
    }
}

}  // namespace dvmux
