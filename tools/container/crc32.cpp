#include "container/crc32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DVTOOL_CRC32_FOLD 1
#endif

namespace dvtool {
namespace {

uint32_t crc32_zlib(uint32_t crc, const uint8_t *data, size_t n) {
    while (n > 0) {
        const auto piece = static_cast<uInt>(std::min<size_t>(n, size_t{1} << 30));
        crc = static_cast<uint32_t>(crc32(crc, data, piece));
        data += piece;
        n -= piece;
    }
    return crc;
}

#ifdef DVTOOL_CRC32_FOLD
// The message's bits, each byte's lowest first, are the coefficients of a
// polynomial over GF(2), the first bit the highest power, and the CRC
// register after them is that polynomial times x^32 modulo P (the register's
// preset taken as the first 32 bits of the message). Sixteen bytes loaded
// little-endian hold their bits with bit k the coefficient of x^(127-k), so
// a block X is H x^64 + L, H its low 64 bits and L its high ones. Followed
// by D more bits, X x^D is congruent to H (x^(D+64) mod P) + L (x^D mod P),
// a value of less than 128 bits that stands in for X when added to the
// block D bits on: the message folds, 16 bytes at a time, into one block
// of the same CRC.
//
// In this bit order a carry-less multiply of two 64-bit halves gives their
// product times x. The constants are x^n mod P, bit-reversed into bits 1 to
// 32, which there is (x^n mod P) x^31: with the multiply's x, H times the
// constant of n is H x^(n+32) modulo P.
constexpr uint64_t fold_constant(unsigned n) {
    uint64_t v = 1;  // bit i the coefficient of x^i
    for (unsigned i = 0; i < n; ++i) {
        v <<= 1;
        if (v >> 32) v ^= 0x104C11DB7;  // P
    }
    uint64_t r = 0;
    for (unsigned i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (32 - i);
    return r;
}

// Low half: H's constant, high half: L's, for folding D bits on.
constexpr uint64_t k512_h = fold_constant(512 + 32), k512_l = fold_constant(512 - 32),
                   k128_h = fold_constant(128 + 32), k128_l = fold_constant(128 - 32);

__attribute__((target("pclmul"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    const __m128i h = _mm_clmulepi64_si128(x, k, 0x00), l = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(h, l), next);
}

__attribute__((target("pclmul"))) inline __m128i load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// The first n - n % 16 bytes (n at least 64) folded four blocks abreast,
// 64 bytes at a time, then into one block; its CRC, from a register of
// zeros, is the register after those bytes.
__attribute__((target("pclmul"))) uint32_t crc32_fold(uint32_t crc, const uint8_t *data, size_t n) {
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(k512_l),
                                        static_cast<long long>(k512_h)),
                  k128 = _mm_set_epi64x(static_cast<long long>(k128_l),
                                        static_cast<long long>(k128_h));
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
    size_t at = 64;
    for (; n - at >= 64; at += 64) {
        x0 = fold(x0, k512, load(data + at));
        x1 = fold(x1, k512, load(data + at + 16));
        x2 = fold(x2, k512, load(data + at + 32));
        x3 = fold(x3, k512, load(data + at + 48));
    }
    __m128i x = fold(fold(fold(x0, k128, x1), k128, x2), k128, x3);
    for (; n - at >= 16; at += 16) x = fold(x, k128, load(data + at));
    uint8_t block[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(block), x);
    // zlib's crc32() starts from the inverse of the CRC it is given.
    const auto folded = static_cast<uint32_t>(crc32(0xFFFFFFFFu, block, sizeof block));
    return crc32_zlib(folded, data + at, n - at);
}

bool can_fold() {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return yes;
}
#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t n) {
#ifdef DVTOOL_CRC32_FOLD
    if (n >= 64 && can_fold()) return crc32_fold(crc, data, n);
#endif
    return crc32_zlib(crc, data, n);
}

}  // namespace dvtool
