// Values of the AAUX source pack (0x50) and source control pack (0x51) of
// one DIF channel, and the parameter tests that only the packs can make.
#pragma once

#include <cstdint>

#include "config/stream_type.h"
#include "dif/dif_fields.h"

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
    uint8_t pa;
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

// Everything aaux_compute_values needs to know about the call and the DIF
// channel.
struct aaux_params {
    uint8_t dif_channel;
    stream_type type;
    uint8_t dsf;
    uint32_t samples_per_channel;
    const int32_t *slot_row;  // this DIF channel's four slot_map entries
    uint32_t sample_rate;
    int32_t bits_per_sample;
    int32_t unlocked_audio;
    uint8_t channels;
};

// Fills id_template (SCT, FSC, FSP) and both halves' values (which must be
// zero on entry), testing in this order: DIF channel number
// (DVMUX_ERR_DIF_CHANNEL), lock mode (DVMUX_ERR_LOCK_MODE), sample count for
// system/rate/mode (check_frame_samples), stream type (DVMUX_ERR_FORMAT),
// sample rate (DVMUX_ERR_SAMPLE_RATE), sample width (DVMUX_ERR_BITS). Returns
// the first failing code, or DVMUX_OK.
int32_t aaux_compute_values(const aaux_params &params, dif_id &id_template, aaux_values values[2]);

}  // namespace dvmux
