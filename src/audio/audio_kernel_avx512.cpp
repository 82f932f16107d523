// The audio data with AVX-512 (F, BW, VL, VBMI): a block's column is two or
// three 16-lane gathers of 32-bit words, written for the blocks of both
// halves that carry it at once. Where the two slots read are neighbouring
// input channels one word holds both samples; otherwise each lane reads the
// word that ends with its sample (sample frame 0 of the first channel, whose
// word would begin before the buffer, is read on its own). One byte permute per gather puts
// the bytes in block order, most significant first, and masked stores write
// exactly the 72 data bytes.
#include "audio/audio_samples.h"

#if defined(__x86_64__) || defined(__i386__)

// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined vector, which -Wmaybe-uninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace dvmux {
namespace {

#define DVMUX_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

struct rows_avx512 {
    __m512i row_offset[3];  // P k stride - 2 for rows k = 16i to 16i + 15
    __m512i row_index[3];   // P k
};

DVMUX_AVX512 inline rows_avx512 make_rows(uint32_t positions, uint32_t stride) {
    rows_avx512 r;
    const __m512i k0 = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int i = 0; i < 3; ++i) {
        const __m512i k = _mm512_add_epi32(k0, _mm512_set1_epi32(16 * i));
        r.row_index[i] = _mm512_mullo_epi32(k, _mm512_set1_epi32(static_cast<int>(positions)));
        r.row_offset[i] = _mm512_sub_epi32(
            _mm512_mullo_epi32(r.row_index[i], _mm512_set1_epi32(static_cast<int>(stride))),
            _mm512_set1_epi32(2));
    }
    return r;
}

// Samples n = column + P k of rows 16i to 16i + 15, sign-extended to 32
// bits, -32768 raised to -32767, zero for n >= count and for an unset slot.
DVMUX_AVX512 inline __m512i gather_rows(const uint8_t *slot, const rows_avx512 &r, int i,
                                        uint32_t column, const audio_job &job) {
    if (slot == nullptr) {
        return _mm512_setzero_si512();
    }
    const __m512i n = _mm512_add_epi32(r.row_index[i], _mm512_set1_epi32(static_cast<int>(column)));
    const __m512i offset =
        _mm512_add_epi32(r.row_offset[i], _mm512_set1_epi32(static_cast<int>(column * job.stride)));
    const __mmask16 mask = static_cast<__mmask16>(
        _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(static_cast<int>(job.count)), n) &
        ~_mm512_cmpeq_epi32_mask(n, _mm512_setzero_si512()));
    __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mask, offset, slot, 1);
    words = _mm512_srai_epi32(words, 16);
    if (column == 0 && i == 0 && job.count > 0) {
        const auto first = static_cast<int16_t>(slot[0] | (slot[1] << 8));
        words = _mm512_mask_set1_epi32(words, 1, first);
    }
    return _mm512_max_epi32(words, _mm512_set1_epi32(-32767));
}

// Slots a and b of rows 16i to 16i + 15 as in gather_rows, from one gather
// when b's sample follows a's in the input: the word that starts with a's.
DVMUX_AVX512 inline void gather_two(const uint8_t *a, const uint8_t *b, const rows_avx512 &r, int i,
                                    uint32_t column, const audio_job &job, __m512i &va,
                                    __m512i &vb) {
    if (!adjacent(a, b)) {
        va = gather_rows(a, r, i, column, job);
        vb = gather_rows(b, r, i, column, job);
        return;
    }
    const __m512i n = _mm512_add_epi32(r.row_index[i], _mm512_set1_epi32(static_cast<int>(column)));
    const __m512i offset = _mm512_add_epi32(
        r.row_offset[i], _mm512_set1_epi32(static_cast<int>(column * job.stride) + 2));
    const __mmask16 mask =
        _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(static_cast<int>(job.count)), n);
    const __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mask, offset, a, 1);
    const __m512i floor = _mm512_set1_epi32(-32767);
    va = _mm512_max_epi32(_mm512_srai_epi32(_mm512_slli_epi32(words, 16), 16), floor);
    vb = _mm512_max_epi32(_mm512_srai_epi32(words, 16), floor);
}

// Byte j of the result is byte SELECT[j] of the source.
DVMUX_AVX512 inline __m512i select16() {
    // Sample lane j: its high byte (4j + 1), then its low byte (4j).
    alignas(64) uint8_t idx[64] = {};
    for (int j = 0; j < 16; ++j) {
        idx[2 * j] = static_cast<uint8_t>(4 * j + 1);
        idx[2 * j + 1] = static_cast<uint8_t>(4 * j);
    }
    return _mm512_load_si512(idx);
}

DVMUX_AVX512 inline __m512i select12() {
    // Pair lane j: its three packed bytes 4j, 4j + 1, 4j + 2.
    alignas(64) uint8_t idx[64] = {};
    for (int j = 0; j < 16; ++j) {
        for (int b = 0; b < 3; ++b) {
            idx[3 * j + b] = static_cast<uint8_t>(4 * j + b);
        }
    }
    return _mm512_load_si512(idx);
}

// 12-bit pairs: X bits 11-4, Y bits 11-4, X bits 3-0 above Y bits 3-0 in the
// low three bytes of each lane.
DVMUX_AVX512 inline __m512i pairs12(__m512i x, __m512i y) {
    const __m512i low8 = _mm512_set1_epi32(0xFF);
    const __m512i low4 = _mm512_set1_epi32(0x0F);
    const __m512i b0 = _mm512_and_si512(_mm512_srai_epi32(x, 4), low8);
    const __m512i b1 = _mm512_slli_epi32(_mm512_and_si512(_mm512_srai_epi32(y, 4), low8), 8);
    const __m512i b2 = _mm512_slli_epi32(
        _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(x, low4), 4), _mm512_and_si512(y, low4)),
        16);
    return _mm512_or_si512(_mm512_or_si512(b0, b1), b2);
}

struct selects {
    __m512i s16;
    __m512i s12;
};

DVMUX_AVX512 void block_pair(uint8_t *out0, uint8_t *out1, uint32_t column, const rows_avx512 &r,
                             const selects &sel, const audio_job &job) {
    uint8_t *out[2] = {out0, out1};
    if (job.nonlinear12) {
        // Rows 0-15: 48 bytes; rows 16-23: 24 bytes.
        for (int h = 0; h < 2; ++h) {
            __m512i x0, y0, x1, y1;
            gather_two(job.half[h].first, job.half[h].second, r, 0, column, job, x0, y0);
            gather_two(job.half[h].first, job.half[h].second, r, 1, column, job, x1, y1);
            _mm512_mask_storeu_epi8(out[h], (__mmask64{1} << 48) - 1,
                                    _mm512_permutexvar_epi8(sel.s12, pairs12(x0, y0)));
            _mm512_mask_storeu_epi8(out[h] + 48, (__mmask64{1} << 24) - 1,
                                    _mm512_permutexvar_epi8(sel.s12, pairs12(x1, y1)));
        }
        return;
    }
    // Rows 0-15 and 16-31: 32 bytes each; rows 32-35: 8 bytes.
    __m512i v[2][3];
    for (int i = 0; i < 3; ++i) {
        gather_two(job.half[0].first, job.half[1].first, r, i, column, job, v[0][i], v[1][i]);
    }
    for (int h = 0; h < 2; ++h) {
        const __m512i a = _mm512_permutexvar_epi8(sel.s16, v[h][0]);
        const __m512i b = _mm512_permutexvar_epi8(sel.s16, v[h][1]);
        const __m512i c = _mm512_permutexvar_epi8(sel.s16, v[h][2]);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[h]), _mm512_castsi512_si256(a));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[h] + 32), _mm512_castsi512_si256(b));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out[h] + 64), _mm512_castsi512_si128(c));
    }
}

// Columns c of a 16 x 16 tile of 32-bit words: out[c] holds row l of the
// tile in lane l. Two in-lane unpack stages transpose the 4 x 4 blocks, two
// 128-bit shuffle stages move the blocks into place.
DVMUX_AVX512 inline void transpose16(const __m512i r[16], __m512i out[16]) {
    __m512i t[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
    }
    __m512i u[16];  // u[4g + e]: element e of each lane, rows 4g to 4g + 3
    for (int g = 0; g < 4; ++g) {
        u[4 * g + 0] = _mm512_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
        u[4 * g + 1] = _mm512_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
        u[4 * g + 2] = _mm512_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
        u[4 * g + 3] = _mm512_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
    }
    for (int m = 0; m < 4; ++m) {
        const __m512i a = _mm512_shuffle_i32x4(u[m], u[4 + m], 0x88);
        const __m512i b = _mm512_shuffle_i32x4(u[m], u[4 + m], 0xDD);
        const __m512i c = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0x88);
        const __m512i d = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0xDD);
        out[m] = _mm512_shuffle_i32x4(a, c, 0x88);
        out[8 + m] = _mm512_shuffle_i32x4(a, c, 0xDD);
        out[4 + m] = _mm512_shuffle_i32x4(b, d, 0x88);
        out[12 + m] = _mm512_shuffle_i32x4(b, d, 0xDD);
    }
}

constexpr __mmask16 lanes_below(uint32_t m) {
    return m >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << m) - 1);
}

// 16-bit samples of a stereo pair packed in 4-byte sample frames (slot 0 at
// the start of each frame, slot 2 right after it): the rows of the matrix
// are contiguous, so 16 columns at a time are loaded row by row (masked
// loads stop at the last sample frame and at the end of the row) and
// transposed in registers, with no gather.
DVMUX_AVX512 void audio_data_packed_pair(const audio_job &job, const selects &sel) {
    const system_facts &s = system_of(job.dsf);
    const uint32_t P = s.positions;
    const uint8_t *blocks = blocks_of_columns(job.dsf);
    const uint8_t *base = job.half[0].first;
    const __m512i floor = _mm512_set1_epi32(-32767);
    for (uint32_t c0 = 0; c0 < P; c0 += 16) {
        __m512i column[3][16];
        for (uint32_t i = 0; i < 3; ++i) {
            __m512i rows[16];
            for (uint32_t l = 0; l < 16; ++l) {
                const uint32_t k = 16 * i + l;
                const uint32_t first = P * k + c0;
                const uint32_t lanes = k >= ROWS_16 || first >= job.count ? 0u : job.count - first;
                const __mmask16 mask =
                    static_cast<__mmask16>(lanes_below(lanes) & lanes_below(P - c0));
                rows[l] = _mm512_maskz_loadu_epi32(mask, base + 4 * std::size_t{first});
            }
            transpose16(rows, column[i]);
        }
        for (uint32_t j = 0; j < 16 && c0 + j < P; ++j) {
            const uint32_t block = blocks[c0 + j];
            const uint32_t q = block / AUDIO_BLOCKS_PER_SEQUENCE;
            const uint32_t b = block % AUDIO_BLOCKS_PER_SEQUENCE;
            uint8_t *out[2] = {job.channel_block + audio_data_offset(q, b),
                               job.channel_block + audio_data_offset(q + s.half_sequences, b)};
            for (int h = 0; h < 2; ++h) {
                __m512i v[3];
                for (int i = 0; i < 3; ++i) {
                    const __m512i w = column[i][j];
                    v[i] = _mm512_max_epi32(h == 0 ? _mm512_srai_epi32(_mm512_slli_epi32(w, 16), 16)
                                                   : _mm512_srai_epi32(w, 16),
                                            floor);
                    v[i] = _mm512_permutexvar_epi8(sel.s16, v[i]);
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[h]),
                                    _mm512_castsi512_si256(v[0]));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[h] + 32),
                                    _mm512_castsi512_si256(v[1]));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out[h] + 64),
                                 _mm512_castsi512_si128(v[2]));
            }
        }
    }
}

}  // namespace

DVMUX_AVX512 void audio_data_avx512(const audio_job &job) {
    const rows_avx512 r = make_rows(system_of(job.dsf).positions, job.stride);
    const selects sel{select16(), select12()};
    if (!job.nonlinear12 && job.stride == 4 && adjacent(job.half[0].first, job.half[1].first)) {
        audio_data_packed_pair(job, sel);
        return;
    }
    for_each_block_pair(job, [&job, &r, &sel](uint8_t *out0, uint8_t *out1, uint32_t column) {
        block_pair(out0, out1, column, r, sel, job);
    });
}

}  // namespace dvmux

#else

namespace dvmux {
void audio_data_avx512(const audio_job &job) { audio_data_portable(job); }
}  // namespace dvmux

#endif
