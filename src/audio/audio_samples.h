// One sample as the audio blocks carry it, shared by every kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/audio_kernels.h"
#include "audio/block_order.h"
#include "config/dv_system.h"

namespace dvmux {

// The 16-bit little-endian sample at p; -32768 (0x8000, the 16-bit error
// code of DV audio) becomes -32767 (0x8001), without a branch on the value.
inline uint16_t read_sample(const uint8_t *p) {
    const auto v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return static_cast<uint16_t>(v + (v == 0x8000 ? 1 : 0));
}

// Three bytes for the 12-bit pair (X, Y): X bits 11-4, Y bits 11-4, then
// X bits 3-0 above Y bits 3-0.
inline void pack_pair12(uint8_t *out, uint16_t x, uint16_t y) {
    out[0] = static_cast<uint8_t>(x >> 4);
    out[1] = static_cast<uint8_t>(y >> 4);
    out[2] = static_cast<uint8_t>(((x & 0x0F) << 4) | (y & 0x0F));
}

// Data byte 0 of audio block b of DIF sequence q in a DIF channel block.
constexpr std::size_t audio_data_offset(uint32_t q, uint32_t b) {
    return std::size_t{q} * DIF_SEQUENCE_SIZE + AUDIO_BLOCK_OFFSET +
           std::size_t{b} * AUDIO_BLOCK_SPACING + AUDIO_DATA_OFFSET;
}

// Calls pair(out0, out1, column) for every column: the audio blocks of both
// halves that carry it (the same block of sequence q and of sequence q + S),
// so that a kernel reading two slots from one input word writes both.
template <typename F>
inline void for_each_block_pair(const audio_job &job, F &&pair) {
    const system_facts &s = system_of(job.dsf);
    const uint8_t *columns = block_columns_of(job.dsf);
    for (uint32_t q = 0; q < s.half_sequences; ++q) {
        for (uint32_t b = 0; b < AUDIO_BLOCKS_PER_SEQUENCE; ++b) {
            pair(job.channel_block + audio_data_offset(q, b),
                 job.channel_block + audio_data_offset(q + s.half_sequences, b),
                 uint32_t{columns[q * AUDIO_BLOCKS_PER_SEQUENCE + b]});
        }
    }
}

// True when slot b's sample is the upper half of the 32-bit word that
// starts with slot a's: both set, b two bytes after a.
inline bool adjacent(const uint8_t *a, const uint8_t *b) {
    return a != nullptr && b != nullptr && b == a + 2;
}

}  // namespace dvmux
