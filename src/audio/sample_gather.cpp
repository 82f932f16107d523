#include "audio/sample_gather.h"

#include "api/working_record.h"
#include "config/parameter_checks.h"

namespace dvmux {

void gather_samples(channel_work work[4], const uint8_t *samples, uint32_t n, int32_t sample_stride,
                    const int32_t slot_map[4][4]) {
    if (n == 0) {
        return;
    }
    const uint32_t stride = static_cast<uint32_t>(sample_stride);
    uint32_t p = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t set = 0;
        for (uint32_t d = 0; d < DIF_CHANNELS; ++d) {
            for (uint32_t s = 0; s < SLOTS; ++s) {
                uint8_t *low = work[d].sample_planes[s][0];
                uint8_t *high = work[d].sample_planes[s][1];
                if (!slot_is_set(slot_map[d][s])) {
                    low[i] = 0;
                    high[i] = 0;
                    continue;
                }
                uint8_t lo = samples[p];
                const uint8_t hi = samples[p + 1];
                if (hi == 0x80 && lo == 0x00) {
                    lo = 0x01;  // keep a full-scale negative peak off the error code
                }
                low[i] = lo;
                high[i] = hi;
                p += 2;
                ++set;
            }
        }
        p += stride - 2 * set;
    }
}

}  // namespace dvmux
