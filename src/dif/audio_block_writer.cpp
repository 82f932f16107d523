#include "dif/audio_block_writer.h"

#include <cstring>

#include "api/working_record.h"
#include "dif/aaux_pack.h"

namespace dvmux {

void write_audio_blocks(uint8_t *channel_block, uint8_t dsf, channel_work &work) {
    const uint32_t sequences = system_of(dsf).sequences;
    const uint32_t second_half = system_of(dsf).half_sequences;
    for (uint32_t q = 0; q < sequences; ++q) {
        work.id_template.dseq = static_cast<uint8_t>(q);
        const int half = q >= second_half ? 1 : 0;
        uint8_t *sequence = channel_block + DIF_SEQUENCE_SIZE * q;
        for (uint32_t k = 0; k < AUDIO_BLOCKS_PER_SEQUENCE; ++k) {
            work.id_template.dbn = static_cast<uint8_t>(k);
            write_audio_block(sequence + AUDIO_BLOCK_OFFSET + AUDIO_BLOCK_SPACING * k, work, half);
        }
    }
}

// The block is assembled once: its first eight bytes (0xFF fill, identifier,
// AAUX pack or 0xFF) are built in a small staging area and stored together
// with the 72 bytes of audio data, so every byte of the block in the frame
// is written exactly once.
void write_audio_block(uint8_t *block, const channel_work &work, int half) {
    uint8_t head[AUDIO_DATA_OFFSET];
    std::memset(head, 0xFF, sizeof head);
    dif_write_id(head, work.id_template);
    aaux_write_pack(head, work.id_template, work.aaux[half]);
    std::memcpy(block, head, sizeof head);
    std::memcpy(block + AUDIO_DATA_OFFSET,
                work.audio_image[work.id_template.dseq][work.id_template.dbn], AUDIO_DATA_SIZE);
}

}  // namespace dvmux
