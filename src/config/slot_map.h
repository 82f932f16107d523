// The automatic layout of input channels over DIF channels and slots.
//
// Slots 0 and 1 of a DIF channel lie in the first half of its DIF sequences,
// slots 2 and 3 in the second. Slots 0 and 2 carry a 16-bit channel or the
// first member of a 12-bit pair, slots 1 and 3 the second member.
#pragma once

#include <cstdint>

#include "config/stream_type.h"

namespace dvmux {

// Sets all 16 entries to 0.
void clear_slot_map(int32_t slot_map[4][4]);

// Clears the map, then sets the entries of the standard layout for the
// stream type and channel count: 16-bit streams fill DIF channels in order,
// first half before second; the 12-bit mode fills the first half's pair
// before the second half. Unknown combinations leave the map all 0.
void fill_slot_map(stream_type type, uint8_t channels, int32_t slot_map[4][4]);

}  // namespace dvmux
