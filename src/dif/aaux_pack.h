// Bit layouts of the AAUX source and source control packs in bytes 3 to 7 of
// an audio DIF block: the IEC 61834 layout and the SMPTE 314M/370M layout.
// The packs are built in a head word (dif_set_word_field): bytes 3 to 7 of
// the word, every bit outside the pack's fields left as it was (0xFF fill in
// a block head).
#pragma once

#include <cstdint>

#include "audio/block_order.h"
#include "dif/aaux_values.h"
#include "dif/dif_fields.h"
#include "dvmux.h"

namespace dvmux {

// The AUDIO MODE of the source pack, the one field that may differ between
// the halves of a DIF channel.
constexpr dif_field AAUX_AUDIO_MODE{5, 4, 4};

DVMUX_FOLDED constexpr uint64_t aaux_source_word(uint64_t w, const aaux_source_values &v) {
    const bool iec = v.layout == AAUX_LAYOUT_IEC;
    w = dif_set_word_field(w, v.pack_header, {3, 8, 8});
    w = dif_set_word_field(w, v.lf, {4, 8, 1});
    w = dif_set_word_field(w, static_cast<uint8_t>(v.af_size), {4, 6, 6});
    w = dif_set_word_field(w, iec ? v.sm : v.layout1_b5_bit8, {5, 8, 1});
    w = dif_set_word_field(w, v.chn, {5, 7, 2});
    if (iec) {
        w = dif_set_word_field(w, static_cast<uint8_t>(v.pa), {5, 5, 1});
    }
    w = dif_set_word_field(w, v.audio_mode, AAUX_AUDIO_MODE);
    if (iec) {
        w = dif_set_word_field(w, v.ml, {6, 7, 1});
    }
    w = dif_set_word_field(w, v.fifty_sixty, {6, 6, 1});
    w = dif_set_word_field(w, v.stype, {6, 5, 5});
    if (iec) {
        w = dif_set_word_field(w, v.ef, {7, 8, 1});
        w = dif_set_word_field(w, v.tc, {7, 7, 1});
    }
    w = dif_set_word_field(w, static_cast<uint8_t>(v.smp), {7, 6, 3});
    return dif_set_word_field(w, v.qu, {7, 3, 3});
}

DVMUX_FOLDED constexpr uint64_t aaux_control_word(uint64_t w, const aaux_control_values &v) {
    const bool iec = v.layout == AAUX_LAYOUT_IEC;
    w = dif_set_word_field(w, v.pack_header, {3, 8, 8});
    w = dif_set_word_field(w, v.cgms, {4, 8, 2});
    if (iec) {
        w = dif_set_word_field(w, v.isr, {4, 6, 2});
        w = dif_set_word_field(w, v.cmp, {4, 4, 2});
        w = dif_set_word_field(w, v.ss, {4, 2, 2});
    } else {
        w = dif_set_word_field(w, v.layout1_b4_bits21, {4, 2, 2});
    }
    w = dif_set_word_field(w, v.rec_st, {5, 8, 1});
    w = dif_set_word_field(w, v.rec_end, {5, 7, 1});
    if (iec) {
        w = dif_set_word_field(w, v.rec_mode, {5, 6, 3});
        w = dif_set_word_field(w, v.insert_ch, {5, 3, 3});
    } else {
        w = dif_set_word_field(w, v.layout1_b5_bit6, {5, 6, 1});
        w = dif_set_word_field(w, v.layout1_b5_bit5, {5, 5, 1});
    }
    w = dif_set_word_field(w, v.drf, {6, 8, 1});
    w = dif_set_word_field(w, v.speed, {6, 7, 7});
    if (iec) {
        w = dif_set_word_field(w, v.genre_category, {7, 7, 7});
    }
    return w;
}

// The source and source control packs of a DIF channel's values in bytes 3
// to 7 (bits 24 to 63) of a head word, bytes 0 to 2 zero; the source pack
// with the AUDIO MODE of the values, to be set per half.
struct aaux_packs {
    uint64_t source;
    uint64_t control;
};

// aaux_compute_values, then the packs of the values (left alone when a test
// fails).
DVMUX_FOLDED constexpr int32_t aaux_compute_packs(const aaux_params &params, aaux_packs &packs) {
    aaux_values values{};
    const int32_t code = aaux_compute_values(params, values);
    if (code == DVMUX_OK) {
        // Bytes 3 to 7 on the 0xFF fill of a block head.
        constexpr uint64_t PACK_BYTES = ~uint64_t{0} << 24;
        packs.source = aaux_source_word(PACK_BYTES, values.source);
        packs.control = aaux_control_word(PACK_BYTES, values.control);
    }
    return code;
}

// Writes the source pack into odd DIF sequences' block 0 and even
// sequences' block 3, the source control pack into block 1 (odd) and
// block 4 (even); every other block keeps bytes 3 to 7 as they are. Only
// Dseq and DBN of id are read.
inline void aaux_write_pack(uint8_t *block, const dif_id &id, const aaux_values &values) {
    const head_pack pack = block_head_pack(id.dseq, id.dbn);
    if (pack == PACK_NONE) {
        return;
    }
    uint64_t w = 0;
    for (uint32_t i = 3; i < 8; ++i) {
        w |= uint64_t{block[i]} << (8 * i);
    }
    w = pack == PACK_SOURCE ? aaux_source_word(w, values.source)
                            : aaux_control_word(w, values.control);
    for (uint32_t i = 3; i < 8; ++i) {
        block[i] = static_cast<uint8_t>(w >> (8 * i));
    }
}

}  // namespace dvmux
