#include "audio/nonlinear12.h"

namespace dvmux {
namespace {

// Division by 2^m rounded toward minus infinity (an arithmetic shift, which
// C++20 defines for negative values).
constexpr int32_t shift_down(int32_t x, int m) { return x >> m; }

constexpr int32_t NONLINEAR12_FLOOR = -2047;

}  // namespace

int16_t to_nonlinear12(int16_t x16) {
    const int32_t x = x16;
    if (x >= -512 && x <= 511) {
        return x16;
    }
    // Segment m (1 to 6) covers 2^(8+m) .. 2^(9+m) - 1 on the positive side
    // and -2^(9+m) .. -2^(8+m) - 1 on the negative side.
    int m = 1;
    if (x >= 0) {
        while (x >= (1 << (9 + m))) {
            ++m;
        }
        return static_cast<int16_t>(shift_down(x, m) + 256 * m);
    }
    while (x < -(1 << (9 + m))) {
        ++m;
    }
    int32_t y = shift_down(x + 1, m) - 256 * m - 1;
    if (y < NONLINEAR12_FLOOR) {
        y = NONLINEAR12_FLOOR;
    }
    return static_cast<int16_t>(y);
}

void convert_nonlinear12(uint8_t *samples, uint32_t n, uint8_t channels, int32_t sample_stride) {
    const uint32_t stride = static_cast<uint32_t>(sample_stride);
    uint32_t converted_end = 0;  // one past the last byte converted so far
    for (uint32_t f = 0; f < n; ++f) {
        for (uint32_t j = 0; j < channels; ++j) {
            const uint32_t p = f * stride + 2 * j;
            if (p < converted_end) {
                continue;
            }
            const auto raw = static_cast<uint16_t>(samples[p] | (samples[p + 1] << 8));
            const auto code = static_cast<uint16_t>(to_nonlinear12(static_cast<int16_t>(raw)));
            samples[p] = static_cast<uint8_t>(code & 0xFF);
            samples[p + 1] = static_cast<uint8_t>(code >> 8);
            converted_end = p + 2;
        }
    }
}

}  // namespace dvmux
