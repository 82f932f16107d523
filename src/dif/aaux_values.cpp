#include "dif/aaux_values.h"

#include "config/parameter_checks.h"
#include "dvmux.h"

namespace dvmux {
namespace {

// Samples per channel in one frame, IEC 61834: the minimum is AF_SIZE 0, the
// maximum the unlocked limit, and the locked counts those of locked audio
// (none at 44.1 kHz).
struct frame_sample_range {
    uint32_t minimum;
    uint32_t maximum;
    uint32_t locked[2];
    uint32_t locked_count;
};

constexpr frame_sample_range RANGE_525[3] = {
    {1053, 1080, {1066, 1068}, 2},  // 32000 Hz
    {1452, 1489, {0, 0}, 0},        // 44100 Hz
    {1580, 1620, {1600, 1602}, 2},  // 48000 Hz
};
constexpr frame_sample_range RANGE_625[3] = {
    {1264, 1296, {1280, 0}, 1},
    {1742, 1786, {0, 0}, 0},
    {1896, 1944, {1920, 0}, 1},
};

// Index 0, 1, 2 for 32000, 44100, 48000 Hz; -1 for any other rate.
constexpr int rate_index(uint32_t sample_rate) {
    switch (sample_rate) {
        case 32000:
            return 0;
        case 44100:
            return 1;
        case 48000:
            return 2;
        default:
            return -1;
    }
}

constexpr bool is_smpte(stream_type type) {
    return type == STREAM_314M_25 || type == STREAM_314M_50 || type == STREAM_370M_100;
}

int32_t compute_af_size(const aaux_params &p, bool unlocked, uint32_t &af_size) {
    const uint32_t n = p.samples_per_channel;
    if (is_smpte(p.type)) {
        // SMPTE streams are locked 48 kHz: 1600/1602 at 525/60, 1920 at 625/50.
        if (p.dsf == 0 && (n == 1600 || n == 1602)) {
            af_size = n - 1580;
        } else if (p.dsf != 0 && n == 1920) {
            af_size = n - 1896;
        } else {
            return DVMUX_ERR_SAMPLE_COUNT;
        }
        return DVMUX_OK;
    }
    const int rate = rate_index(p.sample_rate);
    if (rate < 0) {
        return DVMUX_OK;  // refused by the sample-rate test below
    }
    const frame_sample_range &range = (p.dsf == 0 ? RANGE_525 : RANGE_625)[rate];
    if (unlocked) {
        if (n < range.minimum || n > range.maximum) {
            return DVMUX_ERR_SAMPLE_COUNT;
        }
    } else {
        if (range.locked_count == 0) {
            return DVMUX_ERR_LOCK_MODE;
        }
        bool found = false;
        for (uint32_t i = 0; i < range.locked_count; ++i) {
            found = found || n == range.locked[i];
        }
        if (!found) {
            return DVMUX_ERR_SAMPLE_COUNT;
        }
    }
    af_size = n - range.minimum;
    return DVMUX_OK;
}

// PA and the AUDIO MODE of both halves from the channel arrangement.
void compute_audio_mode(const aaux_params &p, uint8_t &pa, uint8_t mode[2]) {
    const int32_t *row = p.slot_row;
    const bool s0 = slot_is_set(row[0]);
    const bool s1 = slot_is_set(row[1]);
    const bool s2 = slot_is_set(row[2]);
    const bool s3 = slot_is_set(row[3]);
    mode[0] = 15;
    mode[1] = 15;
    pa = 1;
    if (is_smpte(p.type)) {
        if (s0 || s1) {
            mode[0] = 0;
        }
        if (s2 || s3) {
            mode[1] = 1;
        }
        return;
    }
    if (p.type == STREAM_IEC_25) {
        if (p.channels == 2) {
            pa = 0;  // one stereo pair over both halves
            mode[0] = 0;
            mode[1] = 1;
        } else if (p.channels == 1 && s0 && !s2) {
            mode[0] = 2;
        } else if (p.channels == 1 && s2 && !s0) {
            mode[1] = 2;
        }
        return;
    }
    // STREAM_IEC_25_4CH
    switch (p.channels) {
        case 1:
            if (s0 && !s1 && !s2 && !s3) {
                mode[0] = 1;
            } else if (s2 && !s0 && !s1 && !s3) {
                mode[1] = 1;
            }
            break;
        case 2:
            if (s0 && s1) {
                mode[0] = 0;
            } else if (s0 && s2) {
                mode[0] = 1;
                mode[1] = 1;
            } else if (s2 && s3) {
                mode[1] = 0;
            }
            break;
        case 3:
            mode[0] = 0;
            mode[1] = 1;
            break;
        case 4:
            mode[0] = 0;
            mode[1] = 0;
            break;
        default:
            break;
    }
}

}  // namespace

int32_t aaux_compute_values(const aaux_params &p, dif_id &id_template, aaux_values values[2]) {
    int32_t code = dif_fill_id_template(p.dif_channel, id_template);
    if (code != DVMUX_OK) {
        return code;
    }

    const bool unlocked = p.unlocked_audio == 1;
    if (unlocked && p.type != STREAM_IEC_25 && p.type != STREAM_IEC_25_4CH) {
        return DVMUX_ERR_LOCK_MODE;
    }

    aaux_source_values src{};
    code = compute_af_size(p, unlocked, src.af_size);
    if (code != DVMUX_OK) {
        return code;
    }

    src.chn = p.type == STREAM_IEC_25_4CH ? 1 : 0;
    uint8_t mode[2];
    compute_audio_mode(p, src.pa, mode);
    src.ml = 1;
    src.fifty_sixty = p.dsf;

    switch (p.type) {
        case STREAM_IEC_25:
        case STREAM_IEC_25_4CH:
        case STREAM_314M_25:
            src.stype = 0;
            break;
        case STREAM_314M_50:
            src.stype = 2;
            break;
        case STREAM_370M_100:
            src.stype = 3;
            break;
        default:
            return DVMUX_ERR_FORMAT;
    }
    src.ef = 1;
    src.tc = 1;

    if (is_smpte(p.type)) {
        if (p.sample_rate != 48000) {
            return DVMUX_ERR_SAMPLE_RATE;
        }
        src.smp = 0;
    } else {
        // IEC 61834 knows no other rate: refuse it rather than write packs
        // that describe no rate around silent audio blocks.
        const int rate = rate_index(p.sample_rate);
        if (rate < 0) {
            return DVMUX_ERR_SAMPLE_RATE;
        }
        constexpr uint32_t SMP_OF_RATE[3] = {2, 1, 0};
        src.smp = SMP_OF_RATE[rate];
    }

    const int32_t required_bits = p.type == STREAM_IEC_25_4CH ? 12 : 16;
    if (p.bits_per_sample != required_bits) {
        return DVMUX_ERR_BITS;
    }
    src.qu = p.type == STREAM_IEC_25_4CH ? 1 : 0;
    src.layout = is_smpte(p.type) ? AAUX_LAYOUT_SMPTE : AAUX_LAYOUT_IEC;

    aaux_control_values ctl{};
    ctl.layout = src.layout;
    if (!is_smpte(p.type)) {
        ctl.speed = 32;
    } else {
        ctl.speed = p.dsf != 0 ? 100 : 120;
    }
    ctl.pack_header = AAUX_CONTROL_HEADER;
    ctl.cgms = 0;
    ctl.isr = 3;
    ctl.cmp = 0;
    ctl.ss = 3;
    ctl.rec_st = 1;
    ctl.rec_end = 1;
    ctl.rec_mode = 1;
    ctl.insert_ch = 7;
    ctl.drf = 1;
    ctl.genre_category = 127;
    ctl.layout1_b4_bits21 = 0;
    ctl.layout1_b5_bit6 = 0;
    ctl.layout1_b5_bit5 = 0;

    src.pack_header = AAUX_SOURCE_HEADER;
    src.sm = 0;
    src.layout1_b5_bit8 = 0;
    src.lf = unlocked ? 1 : 0;

    for (int half = 0; half < 2; ++half) {
        values[half].source = src;
        values[half].source.audio_mode = mode[half];
        values[half].control = ctl;
    }
    return DVMUX_OK;
}

}  // namespace dvmux
