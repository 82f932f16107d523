#include "reference_decode.h"

#include <cstdlib>

#include "frame_builder.h"

namespace dvmux_test {

// The audio shuffling of IEC 61834 seen from the blocks: lay the sample
// indexes of one half out as a matrix with P columns (P = 45 at 525/60, 54 at
// 625/50), row k holding indexes P k to P k + P - 1. Every audio block of the
// half then carries one column, row k at its k-th sample position (byte
// 8 + 2k, or 8 + 3k for a 12-bit pair). The column of block b (0 to 8) of DIF
// sequence q (0 to S - 1 within the half) is
//   c = (P / 3) (b mod 3) + 3 ((q - 2 floor(b / 3)) mod S) + floor(b / 3),
// so the three blocks 0-2, 3-5, 6-8 of a sequence take columns of residue 0,
// 1, 2 modulo 3, and block b mod 3 picks the third of the row.
// reference_position inverts that: it finds the one (q, b) whose column is
// n mod P.
sample_position reference_position(uint8_t dsf, unsigned n, int bits_per_sample) {
    const unsigned S = dsf != 0 ? 6 : 5;
    const unsigned P = 9 * S;
    const unsigned column = n % P;
    const unsigned row = n / P;
    for (unsigned q = 0; q < S; ++q) {
        for (unsigned b = 0; b < 9; ++b) {
            const unsigned third = b % 3;
            const unsigned residue = b / 3;
            const unsigned c = (P / 3) * third + 3 * ((q + 3 * S - 2 * residue) % S) + residue;
            if (c == column) {
                const unsigned width = bits_per_sample == 12 ? 3 : 2;
                return {q, b, 8 + width * row};
            }
        }
    }
    std::abort();  // every column belongs to exactly one block
}

// The largest per-frame sample count of IEC 61834 for the system and rate
// (the unlocked maximum), which is how many indexes each half has room for.
unsigned samples_per_half(uint8_t dsf, uint32_t sample_rate) {
    struct maximum {
        uint32_t rate;
        unsigned at_525_60;
        unsigned at_625_50;
    };
    constexpr maximum MAXIMA[] = {{32000, 1080, 1296}, {44100, 1489, 1786}, {48000, 1620, 1944}};
    for (const maximum &m : MAXIMA) {
        if (m.rate == sample_rate) {
            return dsf != 0 ? m.at_625_50 : m.at_525_60;
        }
    }
    return 0;
}

namespace {

int16_t sign_extend12(unsigned code) {
    const int v = static_cast<int>(code & 0xFFFu);
    return static_cast<int16_t>(v >= 0x800 ? v - 0x1000 : v);
}

}  // namespace

half_samples decode_half(const uint8_t *channel_block, uint8_t dsf, unsigned half,
                         uint32_t sample_rate, int bits_per_sample) {
    half_samples out;
    const unsigned count = samples_per_half(dsf, sample_rate);
    const unsigned half_offset = half != 0 ? (dsf != 0 ? 6 : 5) : 0;
    const unsigned width = bits_per_sample == 12 ? 3 : 2;
    for (unsigned n = 0; n < count; ++n) {
        const sample_position at = reference_position(dsf, n, bits_per_sample);
        if (at.byte + width > DIF_BLOCK_BYTES) {
            std::abort();  // 12-bit pairs fit an audio block only at 32 kHz
        }
        const uint8_t *b =
            channel_block + audio_block_in_channel(at.sequence + half_offset, at.block) + at.byte;
        if (bits_per_sample == 12) {
            out.first.push_back(sign_extend12((unsigned{b[0]} << 4) | (b[2] >> 4)));
            out.second.push_back(sign_extend12((unsigned{b[1]} << 4) | (b[2] & 0x0Fu)));
        } else {
            out.first.push_back(static_cast<int16_t>((unsigned{b[0]} << 8) | b[1]));
        }
    }
    return out;
}

half_samples decode_half(std::span<const uint8_t> frame, uint8_t dsf, unsigned d, unsigned half,
                         uint32_t sample_rate, int bits_per_sample) {
    if ((d + 1) * channel_block_bytes(dsf) > frame.size()) {
        std::abort();
    }
    return decode_half(frame.data() + d * channel_block_bytes(dsf), dsf, half, sample_rate,
                       bits_per_sample);
}

aaux_pack read_pack(const uint8_t *block) {
    return {block[3], block[4], block[5], block[6], block[7]};
}

}  // namespace dvmux_test
