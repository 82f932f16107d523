/*
 * Puts already computed AAUX values into the bits of an audio DIF block. The parity of the DIF
 * sequence and the block number choose the source pack, the source control pack or no write. Each
 * pack writer then sets its fields one by one, with the layout value deciding which fields exist.
 */
#include "dif/aaux_pack.h"

namespace dvmux {

void aaux_write_pack(uint8_t *block, const dif_id &id, const aaux_values &values) {
    const bool odd = dseq_is_odd(id.dseq);
    const uint8_t source_block = odd ? 0 : 3;
    if (id.dbn == source_block) {
        aaux_write_source(block, values.source);
    } else if (id.dbn == source_block + 1) {
        aaux_write_control(block, values.control);
    }
}

void aaux_write_source(uint8_t *b, const aaux_source_values &v) {
    const bool iec = v.layout == AAUX_LAYOUT_IEC;
    // The last three arguments are byte, top bit (8 down to 1) and width: 5, 7, 2 covers bits 7
    // and 6 of byte 5.
    dif_set_field(b, v.pack_header, 3, 8, 8);
    dif_set_field(b, v.lf, 4, 8, 1);
    // The 0 to 48 of af_size fits six bits, so the narrowing loses nothing.
    dif_set_field(b, static_cast<uint8_t>(v.af_size), 4, 6, 6);
    if (iec) {
        dif_set_field(b, v.sm, 5, 8, 1);
    } else {
        dif_set_field(b, v.layout1_b5_bit8, 5, 8, 1);
    }
    dif_set_field(b, v.chn, 5, 7, 2);
    if (iec) {
        dif_set_field(b, v.pa, 5, 5, 1);
    }
    dif_set_field(b, v.audio_mode, 5, 4, 4);
    if (iec) {
        dif_set_field(b, v.ml, 6, 7, 1);
    }
    dif_set_field(b, v.fifty_sixty, 6, 6, 1);
    dif_set_field(b, v.stype, 6, 5, 5);
    if (iec) {
        dif_set_field(b, v.ef, 7, 8, 1);
        dif_set_field(b, v.tc, 7, 7, 1);
    }
    dif_set_field(b, static_cast<uint8_t>(v.smp), 7, 6, 3);
    dif_set_field(b, v.qu, 7, 3, 3);
}

void aaux_write_control(uint8_t *b, const aaux_control_values &v) {
    const bool iec = v.layout == AAUX_LAYOUT_IEC;
    dif_set_field(b, v.pack_header, 3, 8, 8);
    dif_set_field(b, v.cgms, 4, 8, 2);
    if (iec) {
        dif_set_field(b, v.isr, 4, 6, 2);
        dif_set_field(b, v.cmp, 4, 4, 2);
        dif_set_field(b, v.ss, 4, 2, 2);
    } else {
        dif_set_field(b, v.layout1_b4_bits21, 4, 2, 2);
    }
    dif_set_field(b, v.rec_st, 5, 8, 1);
    dif_set_field(b, v.rec_end, 5, 7, 1);
    if (iec) {
        dif_set_field(b, v.rec_mode, 5, 6, 3);
        dif_set_field(b, v.insert_ch, 5, 3, 3);
    } else {
        dif_set_field(b, v.layout1_b5_bit6, 5, 6, 1);
        dif_set_field(b, v.layout1_b5_bit5, 5, 5, 1);
    }
    dif_set_field(b, v.drf, 6, 8, 1);
    dif_set_field(b, v.speed, 6, 7, 7);
    // The SMPTE layout makes no write to byte 7, so the block's earlier content stays there.
    if (iec) {
        dif_set_field(b, v.genre_category, 7, 7, 7);
    }
}

}  // namespace dvmux
