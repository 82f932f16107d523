/*
 * Checks a call's stream type, channel count, stride, slot map and samples per frame against the
 * DV limits, and answers slot map queries that the gathering step also uses. The checks share no
 * state and each returns DVMUX_OK or the error for the first rule broken. The channel count has to
 * pass before the slot count is checked, because that step divides by it.
 */
#include "config/parameter_checks.h"

#include "config/dv_system.h"
#include "dvmux.h"

namespace dvmux {
namespace {

// Which [DIF channel][slot] entries may be set, per stream type: a bit per
// slot (bit s for slot s) in each DIF channel's row.
struct allowed_slots {
    uint8_t row[4];
};

constexpr allowed_slots allowed_slots_of(stream_type type) {
    // Bit s admits slot s, so 0x5 admits slots 0 and 2, the two that 16-bit audio uses. An
    // unlisted type gets every slot and is not refused here.
    switch (type) {
        case STREAM_IEC_25:
        case STREAM_314M_25:
            return {{0x5, 0, 0, 0}};
        case STREAM_IEC_25_4CH:
            return {{0xF, 0, 0, 0}};
        case STREAM_314M_50:
            return {{0x5, 0x5, 0, 0}};
        case STREAM_370M_100:
            return {{0x5, 0x5, 0x5, 0x5}};
        default:
            return {{0xF, 0xF, 0xF, 0xF}};
    }
}

}  // namespace

int32_t check_channel_count(uint8_t channels, stream_type type) {
    if (channels == 0) {
        return DVMUX_ERR_CHANNELS;
    }
    const uint8_t limit = stream_channel_limit(type);
    // A limit of 0 marks a type that takes no channel count at all, hence the format error.
    if (limit == 0) {
        return DVMUX_ERR_FORMAT;
    }
    if (channels > limit) {
        return DVMUX_ERR_CHANNELS;
    }
    return DVMUX_OK;
}

int32_t check_sample_stride(int32_t sample_stride, int32_t stride_floor) {
    // The gathering has a fixed-stride copy loop for exactly 2 to 16 bytes.
    if (sample_stride < stride_floor || sample_stride < 2 || sample_stride > 16) {
        return DVMUX_ERR_STRIDE;
    }
    return DVMUX_OK;
}

uint32_t count_set_slots(const int32_t slot_map[4][4]) {
    uint32_t count = 0;
    for (int d = 0; d < 4; ++d) {
        for (int s = 0; s < 4; ++s) {
            count += slot_is_set(slot_map[d][s]) ? 1u : 0u;
        }
    }
    return count;
}

int32_t check_slot_count(uint32_t total_samples, uint8_t channels, const int32_t slot_map[4][4]) {
    // The gathering gives each set slot the next input channel, so equal counts keep it within the
    // sample frame.
    if (count_set_slots(slot_map) != channels) {
        return DVMUX_ERR_SLOT_COUNT;
    }
    // Needs channels above 0.
    if (total_samples % channels != 0) {
        return DVMUX_ERR_SAMPLE_COUNT;
    }
    return DVMUX_OK;
}

int32_t check_slot_map(stream_type type, const int32_t slot_map[4][4]) {
    const allowed_slots allowed = allowed_slots_of(type);
    for (int d = 0; d < 4; ++d) {
        for (int s = 0; s < 4; ++s) {
            if (slot_is_set(slot_map[d][s]) && (allowed.row[d] & (1u << s)) == 0) {
                return DVMUX_ERR_SLOT_MAP;
            }
        }
    }
    if (type == STREAM_IEC_25_4CH) {
        // The second member of a 12-bit pair needs a first member; only an
        // entry of 0 counts as absent here.
        if (slot_is_set(slot_map[0][1]) && slot_map[0][0] == 0) {
            return DVMUX_ERR_SLOT_MAP;
        }
        if (slot_is_set(slot_map[0][3]) && slot_map[0][2] == 0) {
            return DVMUX_ERR_SLOT_MAP;
        }
    }
    return DVMUX_OK;
}

int32_t check_frame_samples(stream_type type, uint8_t dsf, uint32_t sample_rate, bool unlocked,
                            uint32_t n, uint32_t &af_size) {
    // SMPTE types are held to the 48 kHz counts whatever sample_rate says.
    const rate_facts *rate = rate_of(system_of(dsf), is_smpte(type) ? 48000 : sample_rate);
    if (rate == nullptr) {
        // af_size stays unwritten here and on every error.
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
    // At 525/60, 48 kHz, locked n = 1602 gives 1602 - 1580 = 22.
    af_size = n - rate->minimum;
    return DVMUX_OK;
}

bool dif_channel_has_audio(const int32_t row[4]) {
    for (int s = 0; s < 4; ++s) {
        if (slot_is_set(row[s])) {
            return true;
        }
    }
    return false;
}

}  // namespace dvmux
