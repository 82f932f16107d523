#include "dif/dif_fields.h"

#include "dvmux.h"

namespace dvmux {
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

}  // namespace dvmux
