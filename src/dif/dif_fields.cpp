#include "dif/dif_fields.h"

#include "dvmux.h"

namespace dvmux {
namespace {

// 2^n - 1 for n = 0 to 8.
constexpr uint8_t MASK[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

constexpr bool field_is_valid(uint8_t hi, uint8_t w) { return hi <= 8 && w <= 8 && w <= hi; }

}  // namespace

uint8_t dif_get_field(const uint8_t *block, uint32_t byte, uint8_t hi, uint8_t w) {
    if (!field_is_valid(hi, w)) {
        return 0;
    }
    return static_cast<uint8_t>((block[byte] & MASK[hi]) >> (hi - w));
}

void dif_set_field(uint8_t *block, uint8_t value, uint32_t byte, uint8_t hi, uint8_t w) {
    if (!field_is_valid(hi, w)) {
        return;
    }
    const unsigned shift = static_cast<unsigned>(hi - w);
    const unsigned cleared = block[byte] & ~(static_cast<unsigned>(MASK[w]) << shift);
    block[byte] = static_cast<uint8_t>(cleared | (static_cast<unsigned>(value) << shift));
}

uint8_t dif_channel_number(const uint8_t *block) {
    const uint8_t fsc = dif_get_field(block, FIELD_FSC);
    const uint8_t fsp = dif_get_field(block, FIELD_FSP);
    return fsp != 0 ? fsc : static_cast<uint8_t>(fsc + 2);
}

int32_t dif_fill_id_template(uint8_t d, dif_id &id_template) {
    id_template.sct = SCT_AUDIO;
    if (d > 3) {
        return DVMUX_ERR_DIF_CHANNEL;
    }
    // DIF channel 0: FSC 0 FSP 1; 1: FSC 1 FSP 1; 2: FSC 0 FSP 0; 3: FSC 1 FSP 0.
    id_template.fsc = static_cast<uint8_t>(d & 1u);
    id_template.fsp = d < 2 ? 1 : 0;
    return DVMUX_OK;
}

void dif_write_id(uint8_t *block, const dif_id &id) {
    dif_set_field(block, id.sct, FIELD_SCT);
    dif_set_field(block, id.dseq, FIELD_DSEQ);
    dif_set_field(block, id.fsc, FIELD_FSC);
    dif_set_field(block, id.fsp, FIELD_FSP);
    dif_set_field(block, id.dbn, FIELD_DBN);
}

}  // namespace dvmux
