/*
 * Builds three head words per half, without a pack, with the source pack and with the control
 * pack, by rewriting one shared byte buffer.
 */
#include "dif/audio_block_writer.h"

#include <cstring>

#include "dif/aaux_pack.h"

namespace dvmux {
namespace {

// The eight head bytes as a little-endian word (byte i in bits 8i to 8i + 7).
uint64_t head_word(const uint8_t head[AUDIO_DATA_OFFSET]) {
    uint64_t w = 0;
    for (uint32_t i = 0; i < AUDIO_DATA_OFFSET; ++i) {
        // Widened first because byte 4 onwards shifts by 32 or more, too far for an int.
        w |= uint64_t{head[i]} << (8 * i);
    }
    return w;
}

}  // namespace

void make_audio_heads(const dif_id &id, const aaux_values aaux[2], head_words &heads) {
    uint8_t head[AUDIO_DATA_OFFSET];
    // Must precede the identifier write, which keeps the bits outside its fields: SCT 3 makes byte
    // 0 0x7F.
    std::memset(head, 0xFF, sizeof head);
    dif_id base = id;
    base.dseq = 0;
    base.dbn = 0;
    dif_write_id(head, base);
    const uint64_t plain = head_word(head);
    for (int half = 0; half < 2; ++half) {
        heads[half][PACK_NONE] = plain;
        aaux_write_source(head, aaux[half].source);
        heads[half][PACK_SOURCE] = head_word(head);
        std::memset(head + 3, 0xFF, AUDIO_DATA_OFFSET - 3);
        aaux_write_control(head, aaux[half].control);
        heads[half][PACK_CONTROL] = head_word(head);
        // Restores the fill so the second half's source pack doesn't start from this control pack.
        std::memset(head + 3, 0xFF, AUDIO_DATA_OFFSET - 3);
    }
}

}  // namespace dvmux
