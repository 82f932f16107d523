// Rebuilds the first eight bytes of every audio DIF block of one DIF channel
// block: 0xFF fill, identifier and AAUX pack (or 0xFF) in bytes 0 to 7. The
// 72 bytes of audio data come from the call's kernel.
#pragma once

#include <cstdint>

#include "config/dv_system.h"
#include "dif/aaux_values.h"
#include "dif/dif_fields.h"

namespace dvmux {

// channel_block is the start (header block) of a DIF channel block that lies
// wholly inside the frame. id is the DIF channel's identifier template (SCT,
// FSC, FSP; its Dseq and DBN are not read), aaux the values of both halves.
// Each block gets one 8-byte store.
void write_audio_heads(uint8_t *channel_block, uint8_t dsf, const dif_id &id,
                       const aaux_values aaux[2]);

}  // namespace dvmux
