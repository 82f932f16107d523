#include "reference_decode.h"

#include <cstdlib>

#include "frame_builder.h"

namespace dvmux_test {

sample_position reference_position(uint8_t dsf, unsigned n, int bits_per_sample) {
    const unsigned S = dsf != 0 ? 6 : 5;
    const unsigned P = dsf != 0 ? 54 : 45;
    sample_position at{};
    at.sequence = ((n / 3) + 2 * (n % 3)) % S;
    at.block = 3 * (n % 3) + (n % P) / (P / 3);
    at.byte = bits_per_sample == 12 ? 8 + 3 * (n / P) : 8 + 2 * (n / P);
    return at;
}

unsigned samples_per_half(uint8_t dsf, uint32_t sample_rate) {
    switch (sample_rate) {
        case 32000:
            return dsf != 0 ? 1296 : 1080;
        case 44100:
            return dsf != 0 ? 1786 : 1489;
        case 48000:
            return dsf != 0 ? 1944 : 1620;
        default:
            return 0;
    }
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
