#include "audio/nonlinear12.h"

#include <bit>

namespace dvmux {
namespace {

constexpr int32_t NONLINEAR12_FLOOR = -2047;

inline int16_t nonlinear12_code(int16_t x16) {
    // Segment m (1 to 6) covers 2^(8+m) .. 2^(9+m) - 1 on the positive side
    // and -2^(9+m) .. -2^(8+m) - 1 on the negative side, where ~x = -x - 1
    // runs over 2^(8+m) .. 2^(9+m) - 1. So m is the bit length of x (of ~x
    // when negative) less 9, and 0 for -512 .. 511, which pass unchanged.
    // Positive segments give (x >> m) + 256 m, negative ones
    // ((x + 1) >> m) - 256 m - 1; shifts of negative values round toward
    // minus infinity. Written without branches (sign is 0 or -1), so that
    // the cost per sample does not depend on the signal.
    const int32_t x = x16;
    const int32_t sign = x >> 31;
    const auto magnitude = static_cast<uint32_t>(x ^ sign);  // x, or ~x when negative
    const int m = static_cast<int>(std::bit_width(magnitude | 0x100u)) - 9;
    const int32_t y = ((x - sign) >> m) + ((256 * m) ^ sign);
    return static_cast<int16_t>(y < NONLINEAR12_FLOOR ? NONLINEAR12_FLOOR : y);
}

}  // namespace

int16_t to_nonlinear12(int16_t x) { return nonlinear12_code(x); }

void convert_nonlinear12(uint8_t *samples, uint32_t n, uint8_t channels, int32_t sample_stride,
                         void (*packed)(uint8_t *samples, uint32_t words)) {
    const uint32_t stride = static_cast<uint32_t>(sample_stride);
    const uint32_t frame_bytes = 2u * channels;
    if (packed != nullptr && stride == frame_bytes) {
        packed(samples, n * channels);
        return;
    }
    uint32_t converted_end = 0;  // one past the last byte converted so far
    for (uint32_t f = 0; f < n; ++f) {
        const uint32_t start = f * stride;
        // Where sample frames overlap, the words that an earlier frame
        // already converted are left alone: no byte is converted twice.
        const uint32_t skip = converted_end > start ? (converted_end - start + 1) / 2 * 2 : 0;
        if (skip >= frame_bytes) {
            continue;
        }
        for (uint32_t p = start + skip; p < start + frame_bytes; p += 2) {
            const auto raw = static_cast<uint16_t>(samples[p] | (samples[p + 1] << 8));
            const auto code = static_cast<uint16_t>(nonlinear12_code(static_cast<int16_t>(raw)));
            samples[p] = static_cast<uint8_t>(code & 0xFF);
            samples[p + 1] = static_cast<uint8_t>(code >> 8);
        }
        converted_end = start + frame_bytes;
    }
}

}  // namespace dvmux
