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

// True for the SMPTE 314M and 370M stream types: always locked 48 kHz.
constexpr bool is_smpte(stream_type type) {
    return type == STREAM_314M_25 || type == STREAM_314M_50 || type == STREAM_370M_100;
}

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

// The per-frame sample count n of a DIF channel that carries audio, tested
// after the lock mode. SMPTE streams take the locked 48 kHz counts of the
// system whatever sample_rate says (the rate is tested later); IEC 61834
// streams the unlocked range or the locked counts of the rate, and locked
// audio at a rate without locked counts (44.1 kHz) gives DVMUX_ERR_LOCK_MODE.
// A rate DV does not know passes here, to be refused by the rate test. On
// DVMUX_OK, af_size is n less the rate's minimum (AF_SIZE of the AAUX source
// pack); otherwise it is left alone. Returns DVMUX_OK, DVMUX_ERR_SAMPLE_COUNT
// or DVMUX_ERR_LOCK_MODE.
int32_t check_frame_samples(stream_type type, uint8_t dsf, uint32_t sample_rate, bool unlocked,
                            uint32_t n, uint32_t &af_size);

// True when any entry of the DIF channel's row is set.
bool dif_channel_has_audio(const int32_t row[4]);

}  // namespace dvmux
