#include "config/slot_map.h"

namespace dvmux {
namespace {

struct slot_position {
    uint8_t dif_channel;
    uint8_t slot;
};

// 16-bit streams: one channel per half, DIF channel by DIF channel.
constexpr slot_position LINEAR_ORDER[8] = {{0, 0}, {0, 2}, {1, 0}, {1, 2},
                                           {2, 0}, {2, 2}, {3, 0}, {3, 2}};
// 12-bit mode: the first half's pair, then the second half's.
constexpr slot_position PAIRED_ORDER[4] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};

}  // namespace

void clear_slot_map(int32_t slot_map[4][4]) {
    for (int d = 0; d < 4; ++d) {
        for (int s = 0; s < 4; ++s) {
            slot_map[d][s] = 0;
        }
    }
}

void fill_slot_map(stream_type type, uint8_t channels, int32_t slot_map[4][4]) {
    clear_slot_map(slot_map);
    const slot_position *order = LINEAR_ORDER;
    uint8_t limit = stream_channel_limit(type);
    if (type == STREAM_IEC_25_4CH) {
        order = PAIRED_ORDER;
    }
    if (channels == 0 || channels > limit) {
        return;
    }
    for (uint8_t c = 0; c < channels; ++c) {
        slot_map[order[c].dif_channel][order[c].slot] = 1;
    }
}

}  // namespace dvmux
