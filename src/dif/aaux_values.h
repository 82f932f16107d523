// Values of the AAUX source pack (0x50) and source control pack (0x51) of
// one DIF channel, and the parameter tests that only the packs can make.
#pragma once

#include <cstdint>

#include "config/dv_system.h"
#include "config/parameter_checks.h"
#include "config/stream_type.h"
#include "dif/dif_fields.h"
#include "dvmux.h"

namespace dvmux {

// Which bit layout the pack writer uses.
constexpr uint32_t AAUX_LAYOUT_IEC = 0;    // IEC 61834 consumer layout
constexpr uint32_t AAUX_LAYOUT_SMPTE = 1;  // SMPTE 314M / 370M layout

constexpr uint8_t AAUX_SOURCE_HEADER = 0x50;
constexpr uint8_t AAUX_CONTROL_HEADER = 0x51;

// Field names are those of IEC 61834 wherever the bit position is that of
// the IEC 61834 field; the layout1_* fields exist only in the SMPTE layout.
struct aaux_source_values {
    uint32_t layout;
    uint8_t pack_header;
    uint8_t lf;        // 1 unlocked, 0 locked
    uint32_t af_size;  // samples in the frame minus the minimum, 0 to 48
    uint8_t layout1_b5_bit8;
    uint8_t chn;          // 1 in the 12-bit four-channel mode
    uint8_t audio_mode;   // may differ between the halves
    uint8_t fifty_sixty;  // 50/60: the DSF
    uint8_t stype;        // 0, 2 (SMPTE 314M 50 Mb/s), 3 (SMPTE 370M)
    uint32_t smp;         // 0 48 kHz, 1 44.1 kHz, 2 32 kHz
    uint8_t qu;           // 0 16-bit linear, 1 12-bit nonlinear
    uint8_t sm;
    // A word, not a byte: computed from a comparison as a byte, GCC kept
    // it on the stack and read it back as a word, a load that waits for the
    // byte's store to reach the cache (store-to-load forwarding fails).
    uint64_t pa;
    uint8_t ml;
    uint8_t ef;
    uint8_t tc;
};

struct aaux_control_values {
    uint32_t layout;
    uint8_t pack_header;
    uint8_t cgms;
    uint8_t isr;
    uint8_t cmp;
    uint8_t ss;
    uint8_t rec_st;
    uint8_t rec_end;
    uint8_t rec_mode;
    uint8_t insert_ch;
    uint8_t drf;
    uint8_t speed;
    uint8_t genre_category;
    uint8_t layout1_b4_bits21;
    uint8_t layout1_b5_bit6;
    uint8_t layout1_b5_bit5;
};

struct aaux_values {
    aaux_source_values source;
    aaux_control_values control;
};

// Everything the packs of a call's DIF channels share: the call's parameters
// and the system (DSF) of the DIF channel.
struct aaux_params {
    stream_type type;
    uint8_t dsf;
    uint32_t samples_per_channel;
    uint32_t sample_rate;
    int32_t bits_per_sample;
    int32_t unlocked_audio;
    uint8_t channels;
};

// Fills the values both halves of every DIF channel of the system share
// (AUDIO MODE 15, no information: aaux_audio_modes gives each half's),
// testing in this order: lock mode (DVMUX_ERR_LOCK_MODE), sample count for
// system/rate/mode (check_frame_samples), stream type (DVMUX_ERR_FORMAT),
// sample rate (DVMUX_ERR_SAMPLE_RATE), sample width (DVMUX_ERR_BITS). Returns
// the first failing code, or DVMUX_OK.
DVMUX_FOLDED constexpr int32_t aaux_compute_values(const aaux_params &p, aaux_values &values) {
    const bool unlocked = p.unlocked_audio == 1;
    if (unlocked && p.type != STREAM_IEC_25 && p.type != STREAM_IEC_25_4CH) {
        return DVMUX_ERR_LOCK_MODE;
    }

    aaux_source_values src{};
    int32_t code = check_frame_samples(p.type, p.dsf, p.sample_rate, unlocked,
                                       p.samples_per_channel, src.af_size);
    if (code != DVMUX_OK) {
        return code;
    }

    src.audio_mode = 15;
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
        const rate_facts *rate = rate_of(system_of(p.dsf), p.sample_rate);
        if (rate == nullptr) {
            return DVMUX_ERR_SAMPLE_RATE;
        }
        src.smp = rate->smp;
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

    src.chn = p.type == STREAM_IEC_25_4CH ? 1 : 0;
    // PA 0: one stereo pair over both halves.
    src.pa = uint64_t{1} ^ (static_cast<uint64_t>(p.type == STREAM_IEC_25) &
                            static_cast<uint64_t>(p.channels == 2));
    src.pack_header = AAUX_SOURCE_HEADER;
    src.sm = 0;
    src.layout1_b5_bit8 = 0;
    src.lf = unlocked ? 1 : 0;

    values.source = src;
    values.control = ctl;
    return DVMUX_OK;
}

// AUDIO MODE of the first and second half of a DIF channel from its slot_map
// row (bit s set when slot s carries a channel), the stream type and the
// channel count of the call.
constexpr void aaux_audio_modes(stream_type type, uint8_t channels, uint32_t row, uint8_t mode[2]) {
    const bool s0 = (row & 1u) != 0;
    const bool s1 = (row & 2u) != 0;
    const bool s2 = (row & 4u) != 0;
    const bool s3 = (row & 8u) != 0;
    mode[0] = 15;
    mode[1] = 15;
    if (is_smpte(type)) {
        if (s0 || s1) {
            mode[0] = 0;
        }
        if (s2 || s3) {
            mode[1] = 1;
        }
        return;
    }
    if (type == STREAM_IEC_25) {
        if (channels == 2) {
            // One stereo pair over both halves.
            mode[0] = 0;
            mode[1] = 1;
        } else if (channels == 1 && s0 && !s2) {
            mode[0] = 2;
        } else if (channels == 1 && s2 && !s0) {
            mode[1] = 2;
        }
        return;
    }
    // STREAM_IEC_25_4CH
    switch (channels) {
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

}  // namespace dvmux
