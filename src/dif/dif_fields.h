// Bit-field access to 80-byte DIF blocks, DIF block identifiers and the two
// header block fields the library touches (DSF, TF1).
//
// Bits are numbered 1 (least significant) to 8 (most significant), as in
// IEC 61834 and SMPTE 314M. A field is named by its byte index in the block,
// its highest bit and its width; no field crosses a byte.
#pragma once

#include <cstdint>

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

// DIF channel number 0 to 3 from FSC and FSP: FSC when FSP is 1, FSC + 2
// when FSP is 0.
uint8_t dif_channel_number(const uint8_t *block);

// Sets SCT (audio), FSC and FSP of the template for DIF channel d; Dseq and
// DBN are left as they are. Returns DVMUX_OK, or DVMUX_ERR_DIF_CHANNEL for
// d above 3.
int32_t dif_fill_id_template(uint8_t d, dif_id &id_template);

// Writes the five identifier fields into bytes 0 to 2; other bits of bytes
// 0 and 1 keep their values.
inline void dif_write_id(uint8_t *block, const dif_id &id) {
    dif_set_field(block, id.sct, FIELD_SCT);
    dif_set_field(block, id.dseq, FIELD_DSEQ);
    dif_set_field(block, id.fsc, FIELD_FSC);
    dif_set_field(block, id.fsp, FIELD_FSP);
    dif_set_field(block, id.dbn, FIELD_DBN);
}

constexpr bool dseq_is_odd(uint8_t dseq) { return (dseq & 1u) != 0; }

}  // namespace dvmux
