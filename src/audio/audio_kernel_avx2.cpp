// The audio data with AVX2: the 36 (or 24) samples of a block are one column
// of the row matrix, so each block is a few 8-lane gathers of 32-bit words.
// The blocks of both halves that carry one column are written together:
// where the two slots read are neighbouring input channels (slots 0 and 2 of
// a stereo pair, or X and Y of a 12-bit pair), one word per lane holds both
// samples. Otherwise each lane reads the word that ends with its sample (two
// bytes before it, two of it), which stays inside the caller's buffer except
// for sample frame 0 of the first channel: that one lane is read on its own.
#include "audio/audio_samples.h"
#include "audio/nonlinear12.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

namespace dvmux {
namespace {

#define DVMUX_AVX2 __attribute__((target("avx2")))

struct rows_avx2 {
    __m256i row_offset[5];  // P k stride for rows k = 8i to 8i + 7
    __m256i row_index[5];   // P k
};

DVMUX_AVX2 inline rows_avx2 make_rows(uint32_t positions, uint32_t stride) {
    rows_avx2 r;
    const __m256i k0 = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int i = 0; i < 5; ++i) {
        const __m256i k = _mm256_add_epi32(k0, _mm256_set1_epi32(8 * i));
        r.row_index[i] = _mm256_mullo_epi32(k, _mm256_set1_epi32(static_cast<int>(positions)));
        r.row_offset[i] =
            _mm256_mullo_epi32(r.row_index[i], _mm256_set1_epi32(static_cast<int>(stride)));
    }
    return r;
}

// Samples n = column + P k of rows 8i to 8i + 7, sign-extended to 32 bits,
// -32768 raised to -32767, zero for n >= count and for an unset slot.
DVMUX_AVX2 inline __m256i gather_rows(const uint8_t *slot, const rows_avx2 &r, int i,
                                      uint32_t column, const audio_job &job) {
    if (slot == nullptr) {
        return _mm256_setzero_si256();
    }
    const __m256i n = _mm256_add_epi32(r.row_index[i], _mm256_set1_epi32(static_cast<int>(column)));
    const __m256i offset = _mm256_add_epi32(
        r.row_offset[i], _mm256_set1_epi32(static_cast<int>(column * job.stride) - 2));
    // n < count, and n > 0 (the word before sample frame 0 may lie before
    // the buffer).
    __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(job.count)), n);
    mask = _mm256_andnot_si256(_mm256_cmpeq_epi32(n, _mm256_setzero_si256()), mask);
    __m256i words = _mm256_mask_i32gather_epi32(
        _mm256_setzero_si256(), reinterpret_cast<const int *>(slot), offset, mask, 1);
    words = _mm256_srai_epi32(words, 16);
    if (column == 0 && i == 0 && job.count > 0) {
        const auto first = static_cast<int16_t>(slot[0] | (slot[1] << 8));
        words = _mm256_insert_epi32(words, first, 0);
    }
    return _mm256_max_epi32(words, _mm256_set1_epi32(-32767));
}

// Slots a and b of rows 8i to 8i + 7 as in gather_rows, from one gather when
// b's sample follows a's in the input.
DVMUX_AVX2 inline void gather_two(const uint8_t *a, const uint8_t *b, const rows_avx2 &r, int i,
                                  uint32_t column, const audio_job &job, __m256i &va, __m256i &vb) {
    if (!adjacent(a, b)) {
        va = gather_rows(a, r, i, column, job);
        vb = gather_rows(b, r, i, column, job);
        return;
    }
    const __m256i n = _mm256_add_epi32(r.row_index[i], _mm256_set1_epi32(static_cast<int>(column)));
    const __m256i offset =
        _mm256_add_epi32(r.row_offset[i], _mm256_set1_epi32(static_cast<int>(column * job.stride)));
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(job.count)), n);
    const __m256i words = _mm256_mask_i32gather_epi32(
        _mm256_setzero_si256(), reinterpret_cast<const int *>(a), offset, mask, 1);
    const __m256i floor = _mm256_set1_epi32(-32767);
    va = _mm256_max_epi32(_mm256_srai_epi32(_mm256_slli_epi32(words, 16), 16), floor);
    vb = _mm256_max_epi32(_mm256_srai_epi32(words, 16), floor);
}

// 16-bit: two bytes per sample, most significant first; 8 samples give 16
// bytes.
DVMUX_AVX2 inline __m128i samples16_bytes(__m256i v) {
    const __m256i order =
        _mm256_setr_epi8(1, 0, 5, 4, 9, 8, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0, 5, 4, 9, 8,
                         13, 12, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, order), 0x08);
    return _mm256_castsi256_si128(bytes);
}

// 12-bit pairs: X bits 11-4, Y bits 11-4, X bits 3-0 above Y bits 3-0, in
// the low three bytes of each lane; then three bytes of each lane in a row,
// 12 bytes per 128-bit half.
DVMUX_AVX2 inline __m256i pairs12_bytes(__m256i x, __m256i y) {
    const __m256i low8 = _mm256_set1_epi32(0xFF);
    const __m256i low4 = _mm256_set1_epi32(0x0F);
    const __m256i b0 = _mm256_and_si256(_mm256_srai_epi32(x, 4), low8);
    const __m256i b1 = _mm256_slli_epi32(_mm256_and_si256(_mm256_srai_epi32(y, 4), low8), 8);
    const __m256i b2 = _mm256_slli_epi32(
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(x, low4), 4), _mm256_and_si256(y, low4)),
        16);
    const __m256i t = _mm256_or_si256(_mm256_or_si256(b0, b1), b2);
    const __m256i order = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(t, order);
}

DVMUX_AVX2 void block_pair(uint8_t *out0, uint8_t *out1, uint32_t column, const rows_avx2 &r,
                           const audio_job &job) {
    alignas(32) uint8_t stage[2][96];
    if (job.nonlinear12) {
        for (int i = 0; i < 3; ++i) {
            for (int h = 0; h < 2; ++h) {
                __m256i x, y;
                gather_two(job.half[h].first, job.half[h].second, r, i, column, job, x, y);
                const __m256i t = pairs12_bytes(x, y);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(stage[h] + 24 * i),
                                 _mm256_castsi256_si128(t));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(stage[h] + 24 * i + 12),
                                 _mm256_extracti128_si256(t, 1));
            }
        }
    } else {
        for (int i = 0; i < 5; ++i) {
            __m256i a, b;
            gather_two(job.half[0].first, job.half[1].first, r, i, column, job, a, b);
            _mm_store_si128(reinterpret_cast<__m128i *>(stage[0] + 16 * i), samples16_bytes(a));
            _mm_store_si128(reinterpret_cast<__m128i *>(stage[1] + 16 * i), samples16_bytes(b));
        }
    }
    std::memcpy(out0, stage[0], AUDIO_DATA_SIZE);
    std::memcpy(out1, stage[1], AUDIO_DATA_SIZE);
}

// Eight 12-bit codes from eight samples sign-extended to 32 bits: segment m
// (0 to 6) is how many of 512, 1024, ... 16384 the magnitude (x, or ~x when
// negative) reaches; the code is ((x - sign) >> m) + (256 m ^ sign), at
// least -2047 (the scalar form in nonlinear12.cpp, lane by lane).
DVMUX_AVX2 inline __m256i codes12(__m256i x) {
    const __m256i sign = _mm256_srai_epi32(x, 31);
    const __m256i magnitude = _mm256_xor_si256(x, sign);
    __m256i m = _mm256_setzero_si256();
    for (int t = 511; t < 16384; t = 2 * t + 1) {
        m = _mm256_sub_epi32(m, _mm256_cmpgt_epi32(magnitude, _mm256_set1_epi32(t)));
    }
    const __m256i shifted = _mm256_srav_epi32(_mm256_sub_epi32(x, sign), m);
    const __m256i y = _mm256_add_epi32(shifted, _mm256_xor_si256(_mm256_slli_epi32(m, 8), sign));
    return _mm256_max_epi32(y, _mm256_set1_epi32(-2047));
}

}  // namespace

DVMUX_AVX2 void convert12_avx2(uint8_t *samples, uint32_t words) {
    uint32_t i = 0;
    for (; i + 16 <= words; i += 16) {
        uint8_t *p = samples + 2 * std::size_t{i};
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i lo = codes12(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)));
        const __m256i hi = codes12(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)));
        // packs works per 128-bit half: put the halves back in order.
        const __m256i codes = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), codes);
    }
    for (; i < words; ++i) {
        uint8_t *p = samples + 2 * std::size_t{i};
        const auto code = static_cast<uint16_t>(
            to_nonlinear12(static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)))));
        p[0] = static_cast<uint8_t>(code);
        p[1] = static_cast<uint8_t>(code >> 8);
    }
}

DVMUX_AVX2 void audio_data_avx2(const audio_job &job) {
    const rows_avx2 r = make_rows(system_of(job.dsf).positions, job.stride);
    for_each_block_pair(job, [&job, &r](uint8_t *out0, uint8_t *out1, uint32_t column) {
        block_pair(out0, out1, column, r, job);
    });
}

}  // namespace dvmux

#else

namespace dvmux {
void audio_data_avx2(const audio_job &job) { audio_data_portable(job); }
void convert12_avx2(uint8_t *samples, uint32_t words) { convert_nonlinear12(samples, words, 1, 2); }
}  // namespace dvmux

#endif
