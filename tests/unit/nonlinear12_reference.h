// An independent formulation of the 16-bit to 12-bit nonlinear code, for
// tests that check the library's conversion.
#pragma once

#include <algorithm>
#include <bit>

namespace dvmux_test {

inline int floor_div(int a, int b) {
    const int q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Thirteen segments: -512..511 unchanged; positive segment m (1 to 6) holds
// the x whose bit width is 9 + m and gives floor(x / 2^m) + 256m; negative
// segment m holds the x with -x - 1 of bit width 9 + m and gives
// floor((x + 1) / 2^m) - 256m - 1. The code -2048 is DV's 12-bit error code:
// the floor is -2047.
inline int reference_code(int x) {
    if (x >= -512 && x <= 511) {
        return x;
    }
    if (x > 0) {
        const int m = static_cast<int>(std::bit_width(static_cast<unsigned>(x))) - 9;
        return floor_div(x, 1 << m) + 256 * m;
    }
    const int m = static_cast<int>(std::bit_width(static_cast<unsigned>(-x - 1))) - 9;
    return std::max(floor_div(x + 1, 1 << m) - 256 * m - 1, -2047);
}

}  // namespace dvmux_test
