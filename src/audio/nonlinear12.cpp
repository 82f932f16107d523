#include "audio/nonlinear12.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace dvmux {
namespace {

constexpr int32_t NONLINEAR12_FLOOR = -2047;

// Segment m (1 to 6) covers 2^(8+m) .. 2^(9+m) - 1 on the positive side and
// -2^(9+m) .. -2^(8+m) - 1 on the negative side, where ~x = -x - 1 runs over
// 2^(8+m) .. 2^(9+m) - 1. So m is the bit length of x (of ~x when negative)
// less 9, and 0 for -512 .. 511, which pass unchanged. Positive segments give
// (x >> m) + 256 m, negative ones ((x + 1) >> m) - 256 m - 1; shifts of
// negative values round toward minus infinity.
//
// m depends only on the high byte of the sample (the bit length is at least
// 9), so it and the offset (256 m, complemented when negative) come from two
// 256-entry tables indexed by that byte.
struct segment_table {
    uint8_t shift[256];   // m
    int16_t offset[256];  // 256 m, or ~(256 m) for negative samples
};

constexpr segment_table make_segment_table() {
    segment_table t{};
    for (uint32_t high = 0; high < 256; ++high) {
        const bool negative = high >= 0x80;
        const uint32_t magnitude = (negative ? 0xFFu - high : high) << 8;  // x or ~x, low byte 0
        const int m = static_cast<int>(std::bit_width(magnitude | 0x100u)) - 9;
        t.shift[high] = static_cast<uint8_t>(m);
        t.offset[high] = static_cast<int16_t>(negative ? ~(256 * m) : 256 * m);
    }
    return t;
}

constexpr segment_table SEGMENTS = make_segment_table();

// Without branches (sign is 0 or -1), so that the cost per sample does not
// depend on the signal.
inline int16_t nonlinear12_code(int16_t x16) {
    const int32_t x = x16;
    const int32_t sign = x >> 31;
    const uint32_t high = static_cast<uint16_t>(x16) >> 8;
    const int32_t y = ((x - sign) >> SEGMENTS.shift[high]) + SEGMENTS.offset[high];
    return static_cast<int16_t>(y < NONLINEAR12_FLOOR ? NONLINEAR12_FLOOR : y);
}

}  // namespace

int16_t to_nonlinear12(int16_t x) { return nonlinear12_code(x); }

void convert12_portable(uint8_t *first, uint32_t groups, uint32_t stride, uint32_t words) {
    for (uint32_t g = 0; g < groups; ++g) {
        uint8_t *p = first + std::size_t{g} * stride;
        for (uint32_t i = 0; i < words; ++i, p += 2) {
            const auto raw = static_cast<uint16_t>(p[0] | (p[1] << 8));
            const auto code = static_cast<uint16_t>(nonlinear12_code(static_cast<int16_t>(raw)));
            p[0] = static_cast<uint8_t>(code & 0xFF);
            p[1] = static_cast<uint8_t>(code >> 8);
        }
    }
}

namespace {

#if defined(__GNUC__)
// Eight 16-bit samples side by side, with the vector extensions of GCC and
// Clang: SSE2 on x86-64, NEON on ARM, plain integers on a target without
// vectors.
typedef int16_t lanes16 __attribute__((vector_size(16)));
constexpr uint32_t LANES = sizeof(lanes16) / sizeof(int16_t);

inline lanes16 select_lanes(lanes16 mask, lanes16 a, lanes16 b) { return (mask & a) | (~mask & b); }

// nonlinear12_code in every lane, with compares, masks and shifts by
// constants only (no table, no shift count per lane). With t = x, or ~x
// when negative (0 to 32767), the segment m is the number of the bounds
// 2^(9+k) - 1, k = 0 to 5, that t exceeds. m = 0 leaves x as it is. For m of
// 1 or more, v = t (t - 1 when negative) gives q = v >> m by halving v once
// and once more past each further bound, w = q + 256 m, and the code is w
// (positive) or -w - 2 (negative): ((x + 1) >> m) - 256 m - 1 written with
// ~((x + 1) >> m) = (~(x + 1)) >> m = q.
inline lanes16 nonlinear12_lanes(lanes16 x) {
    const lanes16 sign = x >> 15;
    const lanes16 t = x ^ sign;
    // -1 or 0 per lane; written out, so that each bound is a constant.
    const lanes16 above0 = t > 0x1FF;
    const lanes16 above1 = t > 0x3FF;
    const lanes16 above2 = t > 0x7FF;
    const lanes16 above3 = t > 0xFFF;
    const lanes16 above4 = t > 0x1FFF;
    const lanes16 above5 = t > 0x3FFF;
    const lanes16 m = -(above0 + above1 + above2 + above3 + above4 + above5);
    // j = m - 1 (0 to 5) more halvings: by 1, 2 and 4 as the bits of j say.
    // The bounds passed are nested, so j's low bit is the parity of the
    // marks, bit 1 is "2 or 3 passed", bit 2 is "4 or 5 passed".
    lanes16 q = (t + sign) >> 1;
    q = select_lanes(above1 ^ above2 ^ above3 ^ above4 ^ above5, q >> 1, q);
    q = select_lanes(above2 & ~above4, q >> 2, q);
    q = select_lanes(above4, q >> 4, q);
    const lanes16 w = q + (m << 8);
    const lanes16 y = select_lanes(above0, (w ^ sign) + sign, x);
    const lanes16 floor = lanes16{} + static_cast<int16_t>(NONLINEAR12_FLOOR);
    return select_lanes(y < floor, floor, y);
}
#endif

}  // namespace

void convert12_lanes(uint8_t *first, uint32_t groups, uint32_t stride, uint32_t words) {
#if defined(__GNUC__)
    // Groups too short for a vector (sample frames with gaps between them)
    // go to the word-at-a-time loop whole, not group by group.
    if (std::endian::native == std::endian::little && words >= LANES) {
        for (uint32_t g = 0; g < groups; ++g) {
            uint8_t *p = first + std::size_t{g} * stride;
            uint32_t i = 0;
            for (; i + LANES <= words; i += LANES, p += sizeof(lanes16)) {
                lanes16 x;
                std::memcpy(&x, p, sizeof x);
                x = nonlinear12_lanes(x);
                std::memcpy(p, &x, sizeof x);
            }
            convert12_portable(p, 1, 0, words - i);
        }
        return;
    }
#endif
    convert12_portable(first, groups, stride, words);
}

void convert_nonlinear12(uint8_t *samples, uint32_t n, uint8_t channels, int32_t sample_stride,
                         convert12_groups_fn convert) {
    if (convert == nullptr) {
        convert = convert12_portable;
    }
    if (n == 0) {
        return;
    }
    const auto stride = static_cast<uint32_t>(sample_stride);
    const uint32_t frame_bytes = 2u * channels;
    if (stride >= frame_bytes) {
        // Frames apart or back to back: every frame's words, each once.
        if (stride == frame_bytes) {
            convert(samples, 1, 0, n * channels);
        } else {
            convert(samples, n, stride, channels);
        }
        return;
    }
    // Overlapping frames: frame f shares its first 2 * channels - stride
    // bytes with frame f - 1, and only the words after them are new. With an
    // even stride those are whole words and the frames together are one run
    // of words. With an odd stride the shared part ends in the middle of a
    // word, which keeps the byte converted for the earlier frame and is left
    // alone: each later frame converts the (stride - 1) / 2 words after it.
    if (stride % 2 == 0) {
        convert(samples, 1, 0, ((n - 1) * stride) / 2 + channels);
        return;
    }
    convert(samples, 1, 0, channels);
    const uint32_t skip = frame_bytes - stride + 1;
    convert(samples + stride + skip, n - 1, stride, (stride - 1) / 2);
}

}  // namespace dvmux
