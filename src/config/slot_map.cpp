#include "config/slot_map.h"

#include <cstring>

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

// The whole map for each order and each count of 0 to 8 channels (0: none
// set), so that a fill is one copy of 64 bytes: the checks that read the map
// straight after find it in the same pieces as it was stored.
struct slot_maps {
    int32_t map[2][9][4][4];  // [paired][channels]
};
constexpr slot_maps make_slot_maps() {
    slot_maps t{};
    for (uint32_t channels = 0; channels <= 8; ++channels) {
        for (uint32_t c = 0; c < channels; ++c) {
            t.map[0][channels][LINEAR_ORDER[c].dif_channel][LINEAR_ORDER[c].slot] = 1;
            if (c < 4) {
                t.map[1][channels][PAIRED_ORDER[c].dif_channel][PAIRED_ORDER[c].slot] = 1;
            }
        }
    }
    return t;
}
constexpr slot_maps SLOT_MAPS = make_slot_maps();

}  // namespace

void clear_slot_map(int32_t slot_map[4][4]) {
    for (int d = 0; d < 4; ++d) {
        for (int s = 0; s < 4; ++s) {
            slot_map[d][s] = 0;
        }
    }
}

void fill_slot_map(stream_type type, uint8_t channels, int32_t slot_map[4][4]) {
    const uint8_t limit = stream_channel_limit(type);
    const uint32_t taken = channels == 0 || channels > limit ? 0 : channels;
    std::memcpy(slot_map, SLOT_MAPS.map[type == STREAM_IEC_25_4CH ? 1 : 0][taken],
                sizeof SLOT_MAPS.map[0][0]);
}

}  // namespace dvmux
