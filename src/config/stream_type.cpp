/*
 * Classifies a call by video format and audio parameters, then gives the channel ceiling of that
 * class; the second lookup takes the first one's result.
 */
#include "config/stream_type.h"

namespace dvmux {

stream_type stream_type_of(uint8_t video_format, uint32_t sample_rate, int32_t bits_per_sample) {
    switch (video_format) {
        case 1:
            // Both tests must hold: 32000 Hz with 16 bits stays STREAM_IEC_25, limited to 2
            // channels.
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

uint8_t stream_channel_limit(stream_type type) {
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
            // The 0 lets check_channel_count answer DVMUX_ERR_FORMAT instead of
            // DVMUX_ERR_CHANNELS.
            return 0;
    }
}

}  // namespace dvmux
