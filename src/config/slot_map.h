// The automatic layout of input channels over DIF channels and slots.
//
// Slots 0 and 1 of a DIF channel lie in the first half of its DIF sequences,
// slots 2 and 3 in the second. Slots 0 and 2 carry a 16-bit channel or the
// first member of a 12-bit pair, slots 1 and 3 the second member.
#pragma once

#include <cstdint>
#include <cstring>

#include "config/parameter_checks.h"
#include "config/stream_type.h"

namespace dvmux {

struct slot_position {
    uint8_t dif_channel;
    uint8_t slot;
};

// 16-bit streams: one channel per half, DIF channel by DIF channel.
inline constexpr slot_position LINEAR_ORDER[8] = {{0, 0}, {0, 2}, {1, 0}, {1, 2},
                                                  {2, 0}, {2, 2}, {3, 0}, {3, 2}};
// 12-bit mode: the first half's pair, then the second half's.
inline constexpr slot_position PAIRED_ORDER[4] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};

// The whole map for each order and each count of 0 to 8 channels (0: none
// set), so that a fill is one copy of 64 bytes, with its set entries as
// bits: the checks need not read the map back.
struct slot_maps {
    int32_t map[2][9][4][4];  // [paired][channels]
    slot_bits set[2][9];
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
        for (uint32_t paired = 0; paired < 2; ++paired) {
            t.set[paired][channels] = set_slots(t.map[paired][channels]);
        }
    }
    return t;
}
inline constexpr slot_maps SLOT_MAPS = make_slot_maps();

// Clears the map, then sets the entries of the standard layout for the
// stream type and channel count: 16-bit streams fill DIF channels in order,
// first half before second; the 12-bit mode fills the first half's pair
// before the second half. Unknown combinations leave the map all 0. Returns
// the set entries of the map written (set_slots).
inline slot_bits fill_slot_map(stream_type type, uint8_t channels, int32_t slot_map[4][4]) {
    const uint8_t limit = stream_channel_limit(type);
    const uint32_t taken = channels == 0 || channels > limit ? 0 : channels;
    const uint32_t paired = type == STREAM_IEC_25_4CH ? 1 : 0;
    std::memcpy(slot_map, SLOT_MAPS.map[paired][taken], sizeof SLOT_MAPS.map[0][0]);
    return SLOT_MAPS.set[paired][taken];
}

}  // namespace dvmux
