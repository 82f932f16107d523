// The head words of the audio DIF blocks of one DIF channel (bytes 0 to 7:
// 0xFF fill, identifier and AAUX pack or 0xFF) from its identifier template
// and the AAUX values of its halves.
#pragma once

#include <cstdint>

#include "audio/block_order.h"
#include "dif/aaux_values.h"
#include "dif/dif_fields.h"

namespace dvmux {

// id is the DIF channel's identifier template (SCT, FSC, FSP; its Dseq and
// DBN are not read), aaux the values of both halves. The words have Dseq and
// DBN zero (see block_order.h).
void make_audio_heads(const dif_id &id, const aaux_values aaux[2], head_words &heads);

}  // namespace dvmux
