// Checks of the caller's audio parameters against the stream type. Each
// returns DVMUX_OK or one DVMUX_ERR_* code; none writes anything but its
// named output.
#pragma once

#include <cstdint>

#include "config/dv_system.h"
#include "config/stream_type.h"
#include "dvmux.h"

namespace dvmux {

// An entry of slot_map is set when it equals 1.
constexpr bool slot_is_set(int32_t entry) { return entry == 1; }

// DVMUX_ERR_CHANNELS for 0 channels (whatever the stream type) or more than
// the stream type carries; DVMUX_ERR_FORMAT for STREAM_NONE.
constexpr int32_t check_channel_count(uint8_t channels, stream_type type) {
    if (channels == 0) {
        return DVMUX_ERR_CHANNELS;
    }
    const uint8_t limit = stream_channel_limit(type);
    if (limit == 0) {
        return DVMUX_ERR_FORMAT;
    }
    if (channels > limit) {
        return DVMUX_ERR_CHANNELS;
    }
    return DVMUX_OK;
}

// True for the SMPTE 314M and 370M stream types: always locked 48 kHz.
constexpr bool is_smpte(stream_type type) {
    return type == STREAM_314M_25 || type == STREAM_314M_50 || type == STREAM_370M_100;
}

// DVMUX_ERR_STRIDE when sample_stride is below stride_floor or outside 2..16.
constexpr int32_t check_sample_stride(int32_t sample_stride, int32_t stride_floor) {
    if (sample_stride < stride_floor || sample_stride < 2 || sample_stride > 16) {
        return DVMUX_ERR_STRIDE;
    }
    return DVMUX_OK;
}

// The set entries of a slot map as bits: bit 4 d + s for entry [d][s], so
// that the checks, the DIF channel rows and the place of each input channel
// come from one pass over the map.
using slot_bits = uint32_t;

constexpr slot_bits set_slots(const int32_t slot_map[4][4]) {
    slot_bits bits = 0;
    // Unrolled: the 16 tests are independent, and as a loop they made one
    // chain of 16 steps in every call with a caller's map.
#pragma GCC unroll 16
    for (uint32_t i = 0; i < 16; ++i) {
        bits |= (slot_is_set(slot_map[i / 4][i % 4]) ? 1u : 0u) << i;
    }
    return bits;
}

// The number of set entries. In shifts and adds (four bits at a time): an
// x86-64 build without POPCNT would call a library routine for
// std::popcount.
constexpr uint32_t count_set(slot_bits set) {
    uint32_t x = set - ((set >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
}

// DIF channel d's row: bit s set when slot s carries a channel; 0 when the
// DIF channel carries no audio.
constexpr uint32_t slot_row(slot_bits set, uint32_t d) { return (set >> (4 * d)) & 0xFu; }

// DVMUX_ERR_SLOT_COUNT when the set entries are not `channels` in number,
// then DVMUX_ERR_SAMPLE_COUNT when total_samples is not a multiple of
// channels. channels must be at least 1.
constexpr int32_t check_slot_count(uint32_t total_samples, uint8_t channels, slot_bits set) {
    if (count_set(set) != channels) {
        return DVMUX_ERR_SLOT_COUNT;
    }
    if (total_samples % channels != 0) {
        return DVMUX_ERR_SAMPLE_COUNT;
    }
    return DVMUX_OK;
}

// Which [DIF channel][slot] entries may be set, per stream type.
constexpr slot_bits allowed_slots_of(stream_type type) {
    switch (type) {
        case STREAM_IEC_25:
        case STREAM_314M_25:
            return 0x0005;
        case STREAM_IEC_25_4CH:
            return 0x000F;
        case STREAM_314M_50:
            return 0x0055;
        case STREAM_370M_100:
            return 0x5555;
        default:
            return 0xFFFF;
    }
}

// DVMUX_ERR_SLOT_MAP when a set entry lies where the stream type carries no
// channel, or (12-bit mode) slot 1 or 3 is set while its partner slot 0 or 2
// equals 0. set is set_slots(slot_map).
constexpr int32_t check_slot_map(stream_type type, slot_bits set, const int32_t slot_map[4][4]) {
    if ((set & ~allowed_slots_of(type)) != 0) {
        return DVMUX_ERR_SLOT_MAP;
    }
    if (type == STREAM_IEC_25_4CH) {
        // The second member of a 12-bit pair needs a first member; only an
        // entry of 0 counts as absent here.
        if ((set & 0x2u) != 0 && slot_map[0][0] == 0) {
            return DVMUX_ERR_SLOT_MAP;
        }
        if ((set & 0x8u) != 0 && slot_map[0][2] == 0) {
            return DVMUX_ERR_SLOT_MAP;
        }
    }
    return DVMUX_OK;
}

// The per-frame sample count n of a DIF channel that carries audio, tested
// after the lock mode. SMPTE streams take the locked 48 kHz counts of the
// system whatever sample_rate says (the rate is tested later); IEC 61834
// streams the unlocked range or the locked counts of the rate, and locked
// audio at a rate without locked counts (44.1 kHz) gives DVMUX_ERR_LOCK_MODE.
// A rate DV does not know passes here, to be refused by the rate test. On
// DVMUX_OK, af_size is n less the rate's minimum (AF_SIZE of the AAUX source
// pack); otherwise it is left alone. Returns DVMUX_OK, DVMUX_ERR_SAMPLE_COUNT
// or DVMUX_ERR_LOCK_MODE.
constexpr int32_t check_frame_samples(stream_type type, uint8_t dsf, uint32_t sample_rate,
                                      bool unlocked, uint32_t n, uint32_t &af_size) {
    const rate_facts *rate = rate_of(system_of(dsf), is_smpte(type) ? 48000 : sample_rate);
    if (rate == nullptr) {
        return DVMUX_OK;
    }
    if (unlocked) {
        if (n < rate->minimum || n > rate->maximum) {
            return DVMUX_ERR_SAMPLE_COUNT;
        }
    } else {
        if (rate->locked_count == 0) {
            return DVMUX_ERR_LOCK_MODE;
        }
        bool found = false;
        for (uint32_t i = 0; i < rate->locked_count; ++i) {
            found = found || n == rate->locked[i];
        }
        if (!found) {
            return DVMUX_ERR_SAMPLE_COUNT;
        }
    }
    af_size = n - rate->minimum;
    return DVMUX_OK;
}

}  // namespace dvmux
