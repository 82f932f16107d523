// Checks of the caller's audio parameters against the stream type. Each
// returns DVMUX_OK or one DVMUX_ERR_* code; none writes anything.
#pragma once

#include <cstdint>

#include "config/stream_type.h"

namespace dvmux {

// An entry of slot_map is set when it equals 1.
constexpr bool slot_is_set(int32_t entry) { return entry == 1; }

// DVMUX_ERR_CHANNELS for 0 channels (whatever the stream type) or more than
// the stream type carries; DVMUX_ERR_FORMAT for STREAM_NONE.
int32_t check_channel_count(uint8_t channels, stream_type type);

// DVMUX_ERR_STRIDE when sample_stride is below stride_floor or outside 2..16.
int32_t check_sample_stride(int32_t sample_stride, int32_t stride_floor);

// Number of set entries, 0 to 16.
uint32_t count_set_slots(const int32_t slot_map[4][4]);

// DVMUX_ERR_SLOT_COUNT when the set entries are not `channels` in number,
// then DVMUX_ERR_SAMPLE_COUNT when total_samples is not a multiple of
// channels. channels must be at least 1.
int32_t check_slot_count(uint32_t total_samples, uint8_t channels, const int32_t slot_map[4][4]);

// DVMUX_ERR_SLOT_MAP when a set entry lies where the stream type carries no
// channel, or (12-bit mode) slot 1 or 3 is set while its partner slot 0 or 2
// equals 0.
int32_t check_slot_map(stream_type type, const int32_t slot_map[4][4]);

// True when any entry of the DIF channel's row is set.
bool dif_channel_has_audio(const int32_t row[4]);

}  // namespace dvmux
