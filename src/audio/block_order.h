// The audio shuffling of IEC 61834 in block order. Lay the sample indexes of
// one half of a DIF channel out as a matrix of P columns (P = 45 at 525/60,
// 54 at 625/50): row k holds indexes P k to P k + P - 1, that is P
// consecutive sample frames. Each audio block of the half then carries one
// column, row k at its k-th sample position (data byte 2k for a 16-bit
// sample, 3k for a 12-bit pair). For block b (0 to 8) of DIF sequence q
// (counted within the half, S sequences per half) the column is
//   c = (P / 3) (b mod 3) + 3 ((q - 2 floor(b / 3)) mod S) + floor(b / 3).
// Writing the blocks one after the other is therefore a transpose of the
// interleaved input, and the tables below are all the shuffle needs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/dv_system.h"

namespace dvmux {

constexpr uint32_t block_column(const system_facts &s, uint32_t q, uint32_t b) {
    const uint32_t residue = b / 3;
    return (s.positions / 3) * (b % 3) +
           3 * ((q + 2 * s.half_sequences - 2 * residue) % s.half_sequences) + residue;
}

// The column of every audio block of one half, index 9 q + b.
template <uint32_t BLOCKS>
struct block_columns {
    uint8_t column[BLOCKS];
};

template <uint32_t BLOCKS>
constexpr block_columns<BLOCKS> make_block_columns(const system_facts &s) {
    block_columns<BLOCKS> t{};
    for (uint32_t i = 0; i < BLOCKS; ++i) {
        t.column[i] = static_cast<uint8_t>(
            block_column(s, i / AUDIO_BLOCKS_PER_SEQUENCE, i % AUDIO_BLOCKS_PER_SEQUENCE));
    }
    return t;
}

inline constexpr block_columns<SYSTEM_525_60.positions> COLUMNS_525_60 =
    make_block_columns<SYSTEM_525_60.positions>(SYSTEM_525_60);
inline constexpr block_columns<SYSTEM_625_50.positions> COLUMNS_625_50 =
    make_block_columns<SYSTEM_625_50.positions>(SYSTEM_625_50);

// The other way round: for each column, the block (9 q + b) of a half that
// carries it.
template <uint32_t BLOCKS>
constexpr block_columns<BLOCKS> invert(const block_columns<BLOCKS> &t) {
    block_columns<BLOCKS> inverse{};
    for (uint32_t i = 0; i < BLOCKS; ++i) {
        inverse.column[t.column[i]] = static_cast<uint8_t>(i);
    }
    return inverse;
}
inline constexpr block_columns<SYSTEM_525_60.positions> BLOCKS_OF_COLUMNS_525_60 =
    invert(COLUMNS_525_60);
inline constexpr block_columns<SYSTEM_625_50.positions> BLOCKS_OF_COLUMNS_625_50 =
    invert(COLUMNS_625_50);

// The block of each column of the system of dsf, P entries.
constexpr const uint8_t *blocks_of_columns(uint8_t dsf) {
    return dsf != 0 ? BLOCKS_OF_COLUMNS_625_50.column : BLOCKS_OF_COLUMNS_525_60.column;
}

// The columns of the system of dsf, P entries.
constexpr const uint8_t *block_columns_of(uint8_t dsf) {
    return dsf != 0 ? COLUMNS_625_50.column : COLUMNS_525_60.column;
}

// Every column once: the blocks of a half take each sample frame of a row
// exactly once.
template <uint32_t BLOCKS>
constexpr bool each_column_once(const block_columns<BLOCKS> &t) {
    bool seen[BLOCKS] = {};
    for (const uint8_t c : t.column) {
        if (c >= BLOCKS || seen[c]) {
            return false;
        }
        seen[c] = true;
    }
    return true;
}
static_assert(each_column_once(COLUMNS_525_60) && each_column_once(COLUMNS_625_50),
              "the blocks of a half carry every column once");

// Sample positions in the 72 data bytes of a block: 36 rows of 16-bit
// samples or 24 rows of 12-bit pairs.
constexpr uint32_t ROWS_16 = AUDIO_DATA_SIZE / 2;
constexpr uint32_t ROWS_12 = AUDIO_DATA_SIZE / 3;

// The eight head bytes of an audio block: 0xFF fill, the identifier (SCT,
// Dseq, FSC, FSP, DBN) and in bytes 3 to 7 the source pack in block 0 of
// odd DIF sequences and block 3 of even ones, the source control pack in
// the block after it, 0xFF in every other block. Within one DIF channel and
// half only Dseq, DBN and the pack differ, so a head is one of three words
// (no pack, source pack, source control pack, each with Dseq and DBN zero)
// ORed with the block's Dseq and DBN bits. Words are little-endian: byte i
// in bits 8i to 8i + 7.
enum head_pack : uint8_t { PACK_NONE, PACK_SOURCE, PACK_CONTROL, HEAD_PACKS };

// The head words of one DIF channel: [half][pack].
using head_words = uint64_t[2][HEAD_PACKS];

constexpr head_pack block_head_pack(uint32_t q, uint32_t b) {
    const uint32_t source_block = q % 2 != 0 ? 0 : 3;
    return b == source_block ? PACK_SOURCE : b == source_block + 1 ? PACK_CONTROL : PACK_NONE;
}

// Dseq in bits 8-5 of byte 1, DBN in byte 2.
constexpr uint64_t block_head_bits(uint32_t q, uint32_t b) {
    return (uint64_t{q} << 12) | (uint64_t{b} << 16);
}
static_assert(MAX_SEQUENCES <= 16 && AUDIO_BLOCKS_PER_SEQUENCE <= 256,
              "Dseq fits its four bits and DBN its byte");

// Per audio block 9 q + b of the longest DIF channel (the shorter system
// uses the first entries).
struct head_table {
    uint64_t bits[MAX_SEQUENCES * AUDIO_BLOCKS_PER_SEQUENCE];
    uint8_t pack[MAX_SEQUENCES * AUDIO_BLOCKS_PER_SEQUENCE];
};

constexpr head_table make_head_table() {
    head_table t{};
    for (uint32_t i = 0; i < MAX_SEQUENCES * AUDIO_BLOCKS_PER_SEQUENCE; ++i) {
        t.bits[i] = block_head_bits(i / AUDIO_BLOCKS_PER_SEQUENCE, i % AUDIO_BLOCKS_PER_SEQUENCE);
        t.pack[i] = block_head_pack(i / AUDIO_BLOCKS_PER_SEQUENCE, i % AUDIO_BLOCKS_PER_SEQUENCE);
    }
    return t;
}
inline constexpr head_table HEADS = make_head_table();

inline void store_head(uint8_t *block, uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(block, &w, sizeof w);
    } else {
        for (uint32_t i = 0; i < 8; ++i) {
            block[i] = static_cast<uint8_t>(w >> (8 * i));
        }
    }
}

// Bytes 0 to 7 of every audio block of a DIF channel block: one 8-byte
// store per block.
inline void store_block_heads(uint8_t *channel_block, uint8_t dsf, const head_words &heads) {
    const system_facts &s = system_of(dsf);
    for (uint32_t q = 0; q < s.sequences; ++q) {
        const uint64_t *words = heads[q >= s.half_sequences ? 1 : 0];
        uint8_t *sequence = channel_block + std::size_t{DIF_SEQUENCE_SIZE} * q + AUDIO_BLOCK_OFFSET;
        for (uint32_t b = 0; b < AUDIO_BLOCKS_PER_SEQUENCE; ++b) {
            const uint32_t i = q * AUDIO_BLOCKS_PER_SEQUENCE + b;
            store_head(sequence + AUDIO_BLOCK_SPACING * b, words[HEADS.pack[i]] | HEADS.bits[i]);
        }
    }
}

}  // namespace dvmux
