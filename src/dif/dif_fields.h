// Bit-field access to 80-byte DIF blocks, DIF block identifiers and the two
// header block fields the library touches (DSF, TF1).
//
// Bits are numbered 1 (least significant) to 8 (most significant), as in
// IEC 61834 and SMPTE 314M. A field is named by its byte index in the block,
// its highest bit and its width; no field crosses a byte.
#pragma once

#include <cstdint>

#include "dvmux.h"

// Marks a step of the call that must be compiled into its caller, where the
// constant fields and values it is given fold into a few instructions (the
// AAUX packs: most of their fields are the same in every call).
#if defined(__GNUC__)
#define DVMUX_FOLDED [[gnu::always_inline]]
#else
#define DVMUX_FOLDED
#endif

namespace dvmux {

constexpr uint32_t DIF_BLOCK_SIZE = 80;

// The identifier of a DIF block (bytes 0 to 2).
struct dif_id {
    uint8_t sct;   // section type, 3 for audio: byte 0, bit 8, width 3
    uint8_t fsc;   // byte 1, bit 4, width 1
    uint8_t fsp;   // byte 1, bit 3, width 1
    uint8_t dseq;  // DIF sequence number 0 to 11: byte 1, bit 8, width 4
    uint8_t dbn;   // DIF block number: byte 2, bit 8, width 8
};

constexpr uint8_t SCT_AUDIO = 3;

// A bit field of a DIF block.
struct dif_field {
    uint32_t byte;
    uint8_t hi;
    uint8_t width;
};

constexpr dif_field FIELD_SCT{0, 8, 3};
constexpr dif_field FIELD_DSEQ{1, 8, 4};
constexpr dif_field FIELD_FSC{1, 4, 1};
constexpr dif_field FIELD_FSP{1, 3, 1};
constexpr dif_field FIELD_DBN{2, 8, 8};
// Header block: DSF, 0 for 525/60 (10 DIF sequences), 1 for 625/50 (12).
constexpr dif_field FIELD_DSF{3, 8, 1};
// Header block: TF1, 0 when the DIF channel's audio data is valid.
constexpr dif_field FIELD_TF1{5, 8, 1};

// 2^n - 1 for n = 0 to 8.
inline constexpr uint8_t DIF_FIELD_MASK[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

constexpr bool dif_field_is_valid(uint8_t hi, uint8_t w) { return hi <= 8 && w <= 8 && w <= hi; }

// The field operations are inline: every caller names its field with
// constants, so each read or write folds into a mask and a shift.

// Returns the field's value; 0 for a malformed field (hi or width above 8,
// or width above hi).
inline uint8_t dif_get_field(const uint8_t *block, uint32_t byte, uint8_t hi, uint8_t w) {
    if (!dif_field_is_valid(hi, w)) {
        return 0;
    }
    return static_cast<uint8_t>((block[byte] & DIF_FIELD_MASK[hi]) >> (hi - w));
}

// Clears the field's bits and ORs in value shifted to the field's lowest
// bit. A malformed field changes nothing. The value is not cut to width.
inline void dif_set_field(uint8_t *block, uint8_t value, uint32_t byte, uint8_t hi, uint8_t w) {
    if (!dif_field_is_valid(hi, w)) {
        return;
    }
    const unsigned shift = static_cast<unsigned>(hi - w);
    const unsigned cleared = block[byte] & ~(static_cast<unsigned>(DIF_FIELD_MASK[w]) << shift);
    block[byte] = static_cast<uint8_t>(cleared | (static_cast<unsigned>(value) << shift));
}

inline uint8_t dif_get_field(const uint8_t *block, dif_field f) {
    return dif_get_field(block, f.byte, f.hi, f.width);
}
inline void dif_set_field(uint8_t *block, uint8_t value, dif_field f) {
    dif_set_field(block, value, f.byte, f.hi, f.width);
}

// Bytes 0 to 7 of a block as one little-endian word (byte i in bits 8i to
// 8i + 7), so that a block head is built in a register: the same field
// write as dif_set_field, on byte f.byte of the word (below 8).
DVMUX_FOLDED constexpr uint64_t dif_set_word_field(uint64_t word, uint8_t value, dif_field f) {
    if (!dif_field_is_valid(f.hi, f.width) || f.byte >= 8) {
        return word;
    }
    const unsigned shift = static_cast<unsigned>(f.hi - f.width);
    const unsigned at = 8 * f.byte;
    const uint64_t cleared = word & ~(uint64_t{DIF_FIELD_MASK[f.width]} << (at + shift));
    return cleared | (uint64_t{static_cast<uint8_t>(value << shift)} << at);
}

// The identifier's five fields written into bytes 0 to 2 of the word, as
// dif_write_id does into a block.
constexpr uint64_t dif_id_word(uint64_t word, const dif_id &id) {
    word = dif_set_word_field(word, id.sct, FIELD_SCT);
    word = dif_set_word_field(word, id.dseq, FIELD_DSEQ);
    word = dif_set_word_field(word, id.fsc, FIELD_FSC);
    word = dif_set_word_field(word, id.fsp, FIELD_FSP);
    return dif_set_word_field(word, id.dbn, FIELD_DBN);
}

// DIF channel number 0 to 3 from FSC and FSP: FSC when FSP is 1, FSC + 2
// when FSP is 0.
inline uint8_t dif_channel_number(const uint8_t *block) {
    const uint8_t fsc = dif_get_field(block, FIELD_FSC);
    const uint8_t fsp = dif_get_field(block, FIELD_FSP);
    return fsp != 0 ? fsc : static_cast<uint8_t>(fsc + 2);
}

// Sets SCT (audio), FSC and FSP of the template for DIF channel d; Dseq and
// DBN are left as they are. Returns DVMUX_OK, or DVMUX_ERR_DIF_CHANNEL for
// d above 3.
constexpr int32_t dif_fill_id_template(uint8_t d, dif_id &id_template) {
    id_template.sct = SCT_AUDIO;
    if (d > 3) {
        return DVMUX_ERR_DIF_CHANNEL;
    }
    // DIF channel 0: FSC 0 FSP 1; 1: FSC 1 FSP 1; 2: FSC 0 FSP 0; 3: FSC 1 FSP 0.
    id_template.fsc = static_cast<uint8_t>(d & 1u);
    id_template.fsp = d < 2 ? 1 : 0;
    return DVMUX_OK;
}

// Writes the five identifier fields into bytes 0 to 2; other bits of bytes
// 0 and 1 keep their values.
inline void dif_write_id(uint8_t *block, const dif_id &id) {
    uint64_t word = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        word |= uint64_t{block[i]} << (8 * i);
    }
    word = dif_id_word(word, id);
    for (uint32_t i = 0; i < 3; ++i) {
        block[i] = static_cast<uint8_t>(word >> (8 * i));
    }
}

}  // namespace dvmux
