#include "dif/audio_block_writer.h"

#include <bit>
#include <cstring>

#include "dif/aaux_pack.h"

namespace dvmux {
namespace {

// What bytes 3 to 7 of an audio block carry: the source pack in block 0 of
// odd DIF sequences and block 3 of even ones, the source control pack in
// the block after it, 0xFF everywhere else.
enum head_pack : uint8_t { PACK_NONE, PACK_SOURCE, PACK_CONTROL };

// Per audio block 9 q + b of the longest DIF channel (the shorter system
// uses the first entries): the Dseq and DBN bits of the block's head as a
// little-endian 64-bit word (Dseq in bits 8-5 of byte 1, DBN in byte 2), and
// the pack the block carries.
struct head_table {
    uint64_t id_bits[MAX_SEQUENCES * AUDIO_BLOCKS_PER_SEQUENCE];
    uint8_t pack[MAX_SEQUENCES * AUDIO_BLOCKS_PER_SEQUENCE];
};

constexpr head_table make_head_table() {
    head_table t{};
    for (uint32_t q = 0; q < MAX_SEQUENCES; ++q) {
        const uint32_t source_block = dseq_is_odd(static_cast<uint8_t>(q)) ? 0 : 3;
        for (uint32_t b = 0; b < AUDIO_BLOCKS_PER_SEQUENCE; ++b) {
            const uint32_t i = q * AUDIO_BLOCKS_PER_SEQUENCE + b;
            t.id_bits[i] = (uint64_t{q} << 12) | (uint64_t{b} << 16);
            t.pack[i] = b == source_block       ? PACK_SOURCE
                        : b == source_block + 1 ? PACK_CONTROL
                                                : PACK_NONE;
        }
    }
    return t;
}

inline constexpr head_table HEADS = make_head_table();
static_assert(MAX_SEQUENCES < 16 && AUDIO_BLOCKS_PER_SEQUENCE < 256,
              "Dseq fits its four bits and DBN its byte");

// The eight head bytes as a little-endian word (byte i in bits 8i to 8i + 7).
uint64_t head_word(const uint8_t head[AUDIO_DATA_OFFSET]) {
    uint64_t w = 0;
    for (uint32_t i = 0; i < AUDIO_DATA_OFFSET; ++i) {
        w |= uint64_t{head[i]} << (8 * i);
    }
    return w;
}

void store_head(uint8_t *block, uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(block, &w, sizeof w);
    } else {
        for (uint32_t i = 0; i < AUDIO_DATA_OFFSET; ++i) {
            block[i] = static_cast<uint8_t>(w >> (8 * i));
        }
    }
}

}  // namespace

void write_audio_heads(uint8_t *channel_block, uint8_t dsf, const dif_id &id,
                       const aaux_values aaux[2]) {
    // The heads of one DIF channel differ only in Dseq, DBN and the pack:
    // build the identifier with Dseq and DBN zero, and each half's packs,
    // once; every block's head is then one OR and one store.
    uint8_t head[AUDIO_DATA_OFFSET];
    std::memset(head, 0xFF, sizeof head);
    dif_id base = id;
    base.dseq = 0;
    base.dbn = 0;
    dif_write_id(head, base);
    const uint64_t plain = head_word(head);

    uint64_t with_pack[2][3];
    for (int half = 0; half < 2; ++half) {
        with_pack[half][PACK_NONE] = plain;
        aaux_write_source(head, aaux[half].source);
        with_pack[half][PACK_SOURCE] = head_word(head);
        std::memset(head + 3, 0xFF, AUDIO_DATA_OFFSET - 3);
        aaux_write_control(head, aaux[half].control);
        with_pack[half][PACK_CONTROL] = head_word(head);
        std::memset(head + 3, 0xFF, AUDIO_DATA_OFFSET - 3);
    }

    const system_facts &s = system_of(dsf);
    for (uint32_t q = 0; q < s.sequences; ++q) {
        const uint64_t *packs = with_pack[q >= s.half_sequences ? 1 : 0];
        uint8_t *sequence = channel_block + DIF_SEQUENCE_SIZE * q + AUDIO_BLOCK_OFFSET;
        for (uint32_t b = 0; b < AUDIO_BLOCKS_PER_SEQUENCE; ++b) {
            const uint32_t i = q * AUDIO_BLOCKS_PER_SEQUENCE + b;
            store_head(sequence + AUDIO_BLOCK_SPACING * b, packs[HEADS.pack[i]] | HEADS.id_bits[i]);
        }
    }
}

}  // namespace dvmux
