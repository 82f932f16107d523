// The head words of the audio DIF blocks of one DIF channel (bytes 0 to 7:
// 0xFF fill, identifier and AAUX pack or 0xFF) from its identifier template,
// the packs its system shares in the call and the AUDIO MODE of its halves.
#pragma once

#include <cstdint>

#include "audio/block_order.h"
#include "dif/aaux_pack.h"
#include "dif/dif_fields.h"

namespace dvmux {

// id is the DIF channel's identifier template (SCT, FSC, FSP; its Dseq and
// DBN are not read), mode the AUDIO MODE of each half. The words have Dseq
// and DBN zero (see block_order.h).
inline void make_audio_heads(const dif_id &id, const aaux_packs &packs, const uint8_t mode[2],
                             head_words &heads) {
    dif_id base = id;
    base.dseq = 0;
    base.dbn = 0;
    // 0xFF fill with the identifier in bytes 0 to 2; the packs replace
    // bytes 3 to 7.
    const uint64_t plain = dif_id_word(~uint64_t{0}, base);
    const uint64_t identifier = plain & 0xFFFFFF;
    for (int half = 0; half < 2; ++half) {
        heads[half][PACK_NONE] = plain;
        heads[half][PACK_SOURCE] =
            identifier | dif_set_word_field(packs.source, mode[half], AAUX_AUDIO_MODE);
        heads[half][PACK_CONTROL] = identifier | packs.control;
    }
}

}  // namespace dvmux
