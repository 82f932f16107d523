#include "dif/audio_block_writer.h"

#include <cstring>

#include "api/working_record.h"
#include "dif/aaux_pack.h"

namespace dvmux {

void write_audio_heads(uint8_t *channel_block, uint8_t dsf, channel_work &work) {
    const system_facts &s = system_of(dsf);
    for (uint32_t q = 0; q < s.sequences; ++q) {
        work.id_template.dseq = static_cast<uint8_t>(q);
        const int half = q >= s.half_sequences ? 1 : 0;
        uint8_t *sequence = channel_block + DIF_SEQUENCE_SIZE * q;
        for (uint32_t k = 0; k < AUDIO_BLOCKS_PER_SEQUENCE; ++k) {
            work.id_template.dbn = static_cast<uint8_t>(k);
            write_audio_head(sequence + AUDIO_BLOCK_OFFSET + AUDIO_BLOCK_SPACING * k, work, half);
        }
    }
}

// The first eight bytes (0xFF fill, identifier, AAUX pack or 0xFF) are built
// in a small staging area and stored together.
void write_audio_head(uint8_t *block, const channel_work &work, int half) {
    uint8_t head[AUDIO_DATA_OFFSET];
    std::memset(head, 0xFF, sizeof head);
    dif_write_id(head, work.id_template);
    aaux_write_pack(head, work.id_template, work.aaux[half]);
    std::memcpy(block, head, sizeof head);
}

}  // namespace dvmux
