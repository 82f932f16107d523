// The audio data with AVX-512 (F, BW, VL, VBMI), with no gathers. The
// columns of the row matrix are taken 16 at a time: for each row k, the 16
// sample frames P k + c0 to P k + c0 + 15 are loaded as one or two 64-byte
// windows (two per eight frames for wide strides) and one byte permute
// picks the two 16-bit words wanted of each frame into one 32-bit lane:
// slots 0 and 2 of a 16-bit DIF channel, or X and Y of one half's 12-bit
// pair. A 16 x 16 transpose of 32-bit lanes then gives each column's rows in
// one register, and one byte permute per block puts the bytes in block order
// (most significant first, or the three bytes of a 12-bit pair). Loads are
// masked at the last byte of the caller's samples, so nothing outside the
// buffer is read and the sample frames past the count read as zeros.
#include "audio/audio_samples.h"
#include "audio/nonlinear12.h"

#if defined(__x86_64__) || defined(__i386__)

// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined vector, which -Wmaybe-uninitialized and -Wuninitialized report
// at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <utility>

namespace dvmux {
namespace {

#define DVMUX_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
// The steps of the row loop: always inlined, so that their vectors stay in
// registers.
#define DVMUX_AVX512_STEP DVMUX_AVX512 inline __attribute__((always_inline))

struct byte_index {
    alignas(64) uint8_t at[64];
};

// ---------------------------------------------------------------------------
// Constant permutes, built at compile time.
// ---------------------------------------------------------------------------

// 16-bit blocks: the last stage of the 16 x 16 transpose (transpose16)
// and the byte order in one two-source byte permute. After three stages,
// column m of a tile is 128-bit lanes 0 and 2 of a register a followed by
// lanes 0 and 2 of a register c (column m + 8: their lanes 1 and 3), and
// lane r of a column holds row r's two 16-bit words. The permute gives the
// first word of rows 0-15 in bytes 0-31 and the second in bytes 32-63,
// most significant byte first.
constexpr byte_index make_last_stage16(uint32_t odd) {
    byte_index t{};
    for (uint32_t k = 0; k < 64; ++k) {
        const uint32_t row = (k % 32) / 2;
        const uint32_t i = 4 * row + 2 * (k / 32) + 1 - k % 2;  // byte of the column
        const uint32_t lane = 2 * ((i % 32) / 16) + odd;        // of a (i < 32) or c
        t.at[k] = static_cast<uint8_t>((i < 32 ? 0 : 64) + 16 * lane + i % 16);
    }
    return t;
}
constexpr byte_index LAST_STAGE16[2] = {make_last_stage16(0), make_last_stage16(1)};

// Four rows of one column in each 128-bit lane: the first eight bytes
// become slot 0's samples, the last eight slot 2's, most significant byte
// first.
constexpr byte_index make_tail16() {
    byte_index t{};
    for (uint32_t lane = 0; lane < 4; ++lane) {
        for (uint32_t half = 0; half < 2; ++half) {
            for (uint32_t r = 0; r < 4; ++r) {
                t.at[16 * lane + 8 * half + 2 * r] = static_cast<uint8_t>(4 * r + 2 * half + 1);
                t.at[16 * lane + 8 * half + 2 * r + 1] = static_cast<uint8_t>(4 * r + 2 * half);
            }
        }
    }
    return t;
}
constexpr byte_index TAIL16 = make_tail16();

// 12-bit pairs in three bytes per 32-bit lane: X bits 11-4, Y bits 11-4,
// X bits 3-0 above Y bits 3-0, from a lane holding X in bits 0-15 and Y in
// bits 16-31. Bit offsets within each 64-bit word (two lanes) for one
// multishift giving bytes 0 and 1 and Y's low byte in byte 2, and one giving
// X bits 3-0 in the high nibble of byte 2 (the 8 bits from offset 60 wrap
// round to bits 0-3).
constexpr byte_index make_pack12(bool low_nibble_of_x) {
    byte_index t{};
    for (uint32_t q = 0; q < 8; ++q) {
        for (uint32_t lane = 0; lane < 2; ++lane) {
            uint8_t *b = t.at + 8 * q + 4 * lane;
            const uint32_t base = 32 * lane;
            b[0] = static_cast<uint8_t>(base + 4);
            b[1] = static_cast<uint8_t>(base + 20);
            b[2] = static_cast<uint8_t>(low_nibble_of_x ? (base + 60) % 64 : base + 16);
            b[3] = 0;
        }
    }
    return t;
}
constexpr byte_index PACK12_HIGH_BYTES = make_pack12(false);
constexpr byte_index PACK12_X_NIBBLE = make_pack12(true);

// A 12-bit block's 72 bytes from rows 0-15 of its column (one register,
// three bytes per lane) and rows 16-23 (lane l and lane l + 2 of a second
// register, four rows each): bytes 0 to 63 from both registers, bytes 56 to
// 71 (all of rows 16-23) from the second.
constexpr uint8_t pair12_source(uint32_t n, uint32_t l) {
    const uint32_t k = n / 3;
    const uint32_t i = n % 3;
    if (k < 16) {
        return static_cast<uint8_t>(4 * k + i);
    }
    const uint32_t lane = k < 20 ? l : l + 2;
    return static_cast<uint8_t>(64 + 16 * lane + 4 * ((k - 16) % 4) + i);
}
constexpr byte_index make_pairs12(uint32_t l, bool last) {
    byte_index t{};
    for (uint32_t n = 0; n < 64; ++n) {
        if (!last) {
            t.at[n] = pair12_source(n, l);
        } else if (n < 16) {
            t.at[n] = static_cast<uint8_t>(pair12_source(AUDIO_DATA_SIZE - 16 + n, l) - 64);
        }
    }
    return t;
}
constexpr byte_index PAIRS12[2][2] = {{make_pairs12(0, false), make_pairs12(0, true)},
                                      {make_pairs12(1, false), make_pairs12(1, true)}};

// Bit length of 0 to 63: the segment of a 12-bit code from magnitude >> 9.
constexpr byte_index make_segments() {
    byte_index t{};
    for (uint32_t v = 0; v < 64; ++v) {
        uint8_t m = 0;
        for (uint32_t x = v; x != 0; x >>= 1) {
            ++m;
        }
        t.at[v] = m;
    }
    return t;
}
constexpr byte_index SEGMENTS = make_segments();

DVMUX_AVX512_STEP __m512i load_index(const byte_index &t) { return _mm512_load_si512(t.at); }

// ---------------------------------------------------------------------------
// Reading rows.
// ---------------------------------------------------------------------------

// The first `left` bytes of a 64-byte window (all for left >= 64).
inline __mmask64 bytes_below(std::size_t left) {
    return left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
}

// How a row of 16 sample frames is read: the window as it lies (packed
// 16-bit pairs), one byte permute of 64 bytes, of 128, or of 128 bytes for
// each 8 frames (strides above 7).
enum class layout { direct, window64, window128, split };

// Where the samples of one call lie and how a row is picked out of them.
struct row_reader {
    const uint8_t *lo;   // the lowest sample read in frame 0; nullptr: every slot unset
    std::size_t extent;  // bytes from lo that hold samples read: (count - 1) stride + span
    uint32_t stride;     // bytes per sample frame
    uint32_t count;      // sample frames
    uint32_t full;       // rows from frame f < full read whole windows inside extent
    layout how;
    uint32_t outputs;      // pairs per row: one at 16 bits, one per half with a slot
                           // set at 12
    uint32_t half_of[2];   // 12-bit: the half of each output
    __m512i pick[2][2];    // [output][frames 0-7 / 8-15 when split]
    __mmask64 keep[2][2];  // bytes of set slots
};

// The bytes a row's loads cover.
constexpr std::size_t window_bytes(layout how, uint32_t stride) {
    return how == layout::split       ? 8 * std::size_t{stride} + 128
           : how == layout::window128 ? 128
                                      : 64;
}

// Outputs: at 16 bits one (slots 0 and 2), at 12 bits two (X and Y of each
// half).
DVMUX_AVX512 row_reader make_reader(const audio_job &job) {
    // Every field is set below (no zeroing of the whole record first: its
    // vectors are a few hundred bytes).
    row_reader r;
    r.lo = nullptr;
    r.extent = 0;
    r.full = 0;
    r.half_of[0] = r.half_of[1] = 0;
    const uint8_t *slots[2][2] = {{job.half[0].first, job.half[1].first}, {nullptr, nullptr}};
    r.outputs = 1;
    if (job.nonlinear12) {
        // One output per half with a slot set: a half without reads as
        // zeros and needs no transposes.
        r.outputs = 0;
        for (uint32_t h = 0; h < 2; ++h) {
            if (job.half[h].first != nullptr || job.half[h].second != nullptr) {
                slots[r.outputs][0] = job.half[h].first;
                slots[r.outputs][1] = job.half[h].second;
                r.half_of[r.outputs++] = h;
            }
        }
    }
    const uint8_t *hi = nullptr;
    for (const auto &out : slots) {
        for (const uint8_t *p : out) {
            if (p != nullptr) {
                r.lo = r.lo == nullptr || p < r.lo ? p : r.lo;
                hi = hi == nullptr || p > hi ? p : hi;
            }
        }
    }
    r.stride = job.stride;
    r.count = job.count;
    r.how = layout::window64;
    if (r.lo == nullptr || job.count == 0) {
        r.lo = nullptr;
        return r;  // every row reads as zeros
    }
    const auto span = static_cast<std::size_t>(hi - r.lo) + 2;
    r.extent = std::size_t{job.count - 1} * job.stride + span;
    const std::size_t needed = 15 * std::size_t{job.stride} + span;
    r.how = needed <= 64 ? layout::window64 : needed <= 128 ? layout::window128 : layout::split;
    if (!job.nonlinear12 && job.stride == 4 && slots[0][0] == r.lo && slots[0][1] == r.lo + 2) {
        r.how = layout::direct;
    }
    const std::size_t loaded = window_bytes(r.how, job.stride);
    const std::size_t by_extent = r.extent >= loaded ? (r.extent - loaded) / job.stride + 1 : 0;
    const uint32_t by_count = job.count > 15 ? job.count - 15 : 0;
    r.full = static_cast<uint32_t>(by_extent < by_count ? by_extent : by_count);

    // Lane j of output o: bytes 4j, 4j + 1 from the first slot's word of
    // frame j, 4j + 2, 4j + 3 from the second's; split, frames 8-15 are
    // frames 0-7 of the window at frame 8.
    const uint32_t frames = r.how == layout::split ? 8 : 16;
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i frame =
        _mm512_mullo_epi32(_mm512_and_si512(lane, _mm512_set1_epi32(static_cast<int>(frames - 1))),
                           _mm512_set1_epi32(static_cast<int>(job.stride * 0x01010101u)));
    const __mmask64 lanes_of_part[2] = {frames == 16 ? ~__mmask64{0} : 0xFFFFFFFFull,
                                        frames == 16 ? 0 : ~0xFFFFFFFFull};
    for (uint32_t o = 0; o < 2; ++o) {  // an output past r.outputs keeps nothing
        uint32_t bytes = 0;             // the offsets of the four bytes of a lane
        uint64_t nibble = 0;            // which of them are set
        for (uint32_t i = 0; i < 4; ++i) {
            const uint8_t *p = slots[o][i / 2];
            if (p != nullptr) {
                bytes |= static_cast<uint32_t>(p - r.lo + i % 2) << (8 * i);
                nibble |= uint64_t{1} << i;
            }
        }
        const __m512i pick = _mm512_add_epi32(frame, _mm512_set1_epi32(static_cast<int>(bytes)));
        for (uint32_t part = 0; part < 2; ++part) {
            r.pick[o][part] = pick;
            r.keep[o][part] = nibble * 0x1111111111111111ull & lanes_of_part[part];
        }
    }
    return r;
}

// The lanes of the row from frame f: out[o] lane j holds output o's two
// words of frame f + j, zeros past the count. Loads are masked at extent
// when the row is not whole.
template <layout HOW, uint32_t OUTPUTS, bool WHOLE>
DVMUX_AVX512_STEP void read_window(const row_reader &r, uint32_t f, std::size_t offset,
                                   __m512i out[OUTPUTS]) {
    const auto load = [&r](std::size_t at) DVMUX_AVX512 {
        if constexpr (WHOLE) {
            return _mm512_loadu_si512(r.lo + at);
        } else {
            return _mm512_maskz_loadu_epi8(bytes_below(r.extent > at ? r.extent - at : 0),
                                           r.lo + at);
        }
    };
    const __m512i w0 = load(offset);
    if constexpr (HOW == layout::direct) {
        out[0] = w0;
        return;  // extent is 4 count: the load mask stops at the count
    } else if constexpr (HOW == layout::split) {
        const std::size_t second = offset + 8 * std::size_t{r.stride};
        const __m512i w1 = load(offset + 64);
        const __m512i w2 = load(second);
        const __m512i w3 = load(second + 64);
        for (uint32_t o = 0; o < OUTPUTS; ++o) {
            out[o] =
                _mm512_or_si512(_mm512_maskz_permutex2var_epi8(r.keep[o][0], w0, r.pick[o][0], w1),
                                _mm512_maskz_permutex2var_epi8(r.keep[o][1], w2, r.pick[o][1], w3));
        }
    } else if constexpr (HOW == layout::window128) {
        const __m512i w1 = load(offset + 64);
        for (uint32_t o = 0; o < OUTPUTS; ++o) {
            out[o] = _mm512_maskz_permutex2var_epi8(r.keep[o][0], w0, r.pick[o][0], w1);
        }
    } else {
        for (uint32_t o = 0; o < OUTPUTS; ++o) {
            out[o] = _mm512_maskz_permutexvar_epi8(r.keep[o][0], r.pick[o][0], w0);
        }
    }
    if constexpr (!WHOLE) {
        if (r.count - f < 16) {
            // Overlapping frames: bytes of the last frame may be read for
            // the frames after it.
            const auto lanes = static_cast<__mmask16>((1u << (r.count - f)) - 1);
            for (uint32_t o = 0; o < OUTPUTS; ++o) {
                out[o] = _mm512_maskz_mov_epi32(lanes, out[o]);
            }
        }
    }
}

template <layout HOW, uint32_t OUTPUTS>
DVMUX_AVX512_STEP void read_row(const row_reader &r, uint32_t f, __m512i out[OUTPUTS]) {
    if (f < r.full) {
        read_window<HOW, OUTPUTS, true>(r, f, std::size_t{f} * r.stride, out);
    } else if (r.lo != nullptr && f < r.count) {
        read_window<HOW, OUTPUTS, false>(r, f, std::size_t{f} * r.stride, out);
    } else {
        for (uint32_t o = 0; o < OUTPUTS; ++o) {
            out[o] = _mm512_setzero_si512();
        }
    }
}

// Rows first to first + COUNT - 1 of the columns from c0 (frames P k + c0):
// each(l, v) with v[o] the lanes of output o in row first + l. When every
// row but the last reads whole windows, as in all but the shortest calls,
// those rows are read with no test per row (the tests of read_row, one per
// row, broke the row loop into branches that kept nothing in registers).
template <layout HOW, uint32_t OUTPUTS, uint32_t COUNT, typename F>
DVMUX_AVX512_STEP void read_rows(const row_reader &r, uint32_t first, uint32_t P, uint32_t c0,
                                 F &&each) {
    if (P * (first + COUNT - 2) + c0 < r.full) {
        // Row by row, P sample frames further on.
        const std::size_t step = std::size_t{P} * r.stride;
        std::size_t offset = std::size_t{P * first + c0} * r.stride;
#pragma GCC unroll 16
        for (uint32_t l = 0; l + 1 < COUNT; ++l) {
            __m512i v[OUTPUTS];
            read_window<HOW, OUTPUTS, true>(r, P * (first + l) + c0, offset, v);
            each(l, v);
            offset += step;
        }
        __m512i v[OUTPUTS];
        read_row<HOW, OUTPUTS>(r, P * (first + COUNT - 1) + c0, v);
        each(COUNT - 1, v);
    } else {
#pragma GCC unroll 16
        for (uint32_t l = 0; l < COUNT; ++l) {
            __m512i v[OUTPUTS];
            read_row<HOW, OUTPUTS>(r, P * (first + l) + c0, v);
            each(l, v);
        }
    }
}

// ---------------------------------------------------------------------------
// Transposes.
// ---------------------------------------------------------------------------

// Two in-lane unpack stages: for four rows a, b, c, d of 16 lanes, u[e]'s
// 128-bit lane L holds lane 4L + e of a, b, c and d.
DVMUX_AVX512_STEP void transpose4x4(__m512i a, __m512i b, __m512i c, __m512i d, __m512i u[4]) {
    const __m512i t0 = _mm512_unpacklo_epi32(a, b);
    const __m512i t1 = _mm512_unpackhi_epi32(a, b);
    const __m512i t2 = _mm512_unpacklo_epi32(c, d);
    const __m512i t3 = _mm512_unpackhi_epi32(c, d);
    u[0] = _mm512_unpacklo_epi64(t0, t2);
    u[1] = _mm512_unpackhi_epi64(t0, t2);
    u[2] = _mm512_unpacklo_epi64(t1, t3);
    u[3] = _mm512_unpackhi_epi64(t1, t3);
}

// The first three stages of a 16 x 16 transpose of 32-bit lanes, in place:
// the 4 x 4 blocks are transposed in the lanes, then one 128-bit shuffle
// stage leaves, for m = 0 to 3, the registers a, b, c, d of columns m,
// m + 4, m + 8 and m + 12 in t[4 m] to t[4 m + 3]: column m is lanes 0 and
// 2 of a then lanes 0 and 2 of c, column m + 8 lanes 1 and 3 of both;
// columns m + 4 and m + 12 the same of b and d.
DVMUX_AVX512_STEP void transpose16_three_stages(__m512i t[16]) {
    __m512i u[16];  // u[4g + e]: lane e of each 128-bit lane, rows 4g to 4g + 3
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        transpose4x4(t[4 * g], t[4 * g + 1], t[4 * g + 2], t[4 * g + 3], u + 4 * g);
    }
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
        t[4 * m] = _mm512_shuffle_i32x4(u[m], u[4 + m], 0x88);
        t[4 * m + 1] = _mm512_shuffle_i32x4(u[m], u[4 + m], 0xDD);
        t[4 * m + 2] = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0x88);
        t[4 * m + 3] = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0xDD);
    }
}

// The two registers of column j after the three stages, with the lanes
// of the last stage (0: lanes 0 and 2, 1: lanes 1 and 3).
struct column_sources {
    uint32_t first, second, odd;
};
constexpr column_sources sources_of_column(uint32_t j) {
    const uint32_t bd = (j / 4) % 2;  // columns 4-7 and 12-15 from b and d
    return {4 * (j % 4) + bd, 4 * (j % 4) + 2 + bd, j / 8};
}

// Columns c of a 16 x 16 tile of 32-bit lanes: out[c] holds row l of the
// tile in lane l.
DVMUX_AVX512_STEP void transpose16(const __m512i r[16], __m512i out[16]) {
    __m512i t[16];
#pragma GCC unroll 16
    for (uint32_t l = 0; l < 16; ++l) {
        t[l] = r[l];
    }
    transpose16_three_stages(t);
#pragma GCC unroll 16
    for (uint32_t j = 0; j < 16; ++j) {
        const column_sources s = sources_of_column(j);
        // The lane selector is an immediate: one call per value.
        out[j] = s.odd != 0 ? _mm512_shuffle_i32x4(t[s.first], t[s.second], 0xDD)
                            : _mm512_shuffle_i32x4(t[s.first], t[s.second], 0x88);
    }
}

// Data byte 0 of the first half's block that carries each column (the
// second half's is S sequences later), per system.
template <uint32_t P>
struct column_offsets {
    uint32_t at[P];
};
template <uint32_t P>
constexpr column_offsets<P> make_column_offsets(uint8_t dsf) {
    column_offsets<P> t{};
    for (uint32_t c = 0; c < P; ++c) {
        const uint32_t block = blocks_of_columns(dsf)[c];
        t.at[c] = static_cast<uint32_t>(audio_data_offset(block / AUDIO_BLOCKS_PER_SEQUENCE,
                                                          block % AUDIO_BLOCKS_PER_SEQUENCE));
    }
    return t;
}
constexpr column_offsets<SYSTEM_525_60.positions> COLUMN_OFFSETS_525_60 =
    make_column_offsets<SYSTEM_525_60.positions>(0);
constexpr column_offsets<SYSTEM_625_50.positions> COLUMN_OFFSETS_625_50 =
    make_column_offsets<SYSTEM_625_50.positions>(1);

// The data bytes of both blocks that carry a column.
struct block_pair_out {
    uint8_t *out[2];
};

struct column_blocks {
    uint8_t *channel_block;
    const uint32_t *offset;
    std::size_t second_half;  // bytes from a first-half block to its second-half twin

    explicit column_blocks(const audio_job &job)
        : channel_block(job.channel_block),
          offset(job.dsf != 0 ? COLUMN_OFFSETS_625_50.at : COLUMN_OFFSETS_525_60.at),
          second_half(std::size_t{system_of(job.dsf).half_sequences} * DIF_SEQUENCE_SIZE) {}

    block_pair_out operator[](uint32_t column) const {
        uint8_t *first = channel_block + offset[column];
        return {{first, first + second_half}};
    }
};

// Calls write(j, h, data) for the blocks of both halves (h) that carry
// column c0 + j, for each column of the group of 16 from c0.
template <typename F>
DVMUX_AVX512_STEP void for_each_group_block(const column_blocks &blocks, uint32_t P, uint32_t c0,
                                            F &&write) {
    const uint32_t columns = P - c0 < 16 ? P - c0 : 16;
#pragma GCC unroll 16
    for (uint32_t j = 0; j < columns; ++j) {
        const block_pair_out o = blocks[c0 + j];
        write(j, 0, o.out[0]);
        write(j, 1, o.out[1]);
    }
}

// ---------------------------------------------------------------------------
// 16-bit samples: 36 rows, slot 0's half and slot 2's half from one lane.
// Each block is two stores: its head with rows 0-3, then rows 4-35.
// ---------------------------------------------------------------------------

// The heads of the blocks of columns c0 + 4L + e, L = 0 to 3, for one e: in
// 64-bit lane 2L + h the Dseq and DBN bits of half h's block, and which of
// the six head words (3 h + pack) it takes.
struct head_lanes {
    alignas(64) uint64_t bits[8];
    alignas(64) uint64_t word[8];
};
constexpr uint32_t MAX_GROUPS = (SYSTEM_625_50.positions + 15) / 16;
struct head_lane_table {
    head_lanes at[MAX_GROUPS][4];  // [c0 / 16][e]
};
// Lane `lane` of `lanes`: the head of half h's block that carries column c.
constexpr void set_head_lane(head_lanes &lanes, uint32_t lane, uint8_t dsf, uint32_t c,
                             uint32_t h) {
    const uint32_t block = blocks_of_columns(dsf)[c];
    const uint32_t q = block / AUDIO_BLOCKS_PER_SEQUENCE + h * system_of(dsf).half_sequences;
    const uint32_t b = block % AUDIO_BLOCKS_PER_SEQUENCE;
    lanes.bits[lane] = block_head_bits(q, b);
    lanes.word[lane] = HEAD_PACKS * h + block_head_pack(q, b);
}
constexpr head_lane_table make_head_lanes(uint8_t dsf) {
    head_lane_table t{};
    for (uint32_t c = 0; c < system_of(dsf).positions; ++c) {
        const uint32_t j = c % 16;
        for (uint32_t h = 0; h < 2; ++h) {
            set_head_lane(t.at[c / 16][j % 4], 2 * (j / 4) + h, dsf, c, h);
        }
    }
    return t;
}
constexpr head_lane_table HEAD_LANES[2] = {make_head_lanes(0), make_head_lanes(1)};

template <layout HOW, uint32_t COUNT>
DVMUX_AVX512_STEP void read_rows16(const row_reader &r, uint32_t first, uint32_t P, uint32_t c0,
                                   __m512i *rows) {
    const __m512i floor = _mm512_set1_epi16(-32767);
    read_rows<HOW, 1, COUNT>(r, first, P, c0, [&](uint32_t l, const __m512i *v) DVMUX_AVX512 {
        rows[l] = _mm512_max_epi16(v[0], floor);
    });
}

// The permutes and head words of a 16-bit call.
struct block16_parts {
    __m512i last[2];  // LAST_STAGE16
    __m512i first_order;
    __m512i words;  // the six head words of the call, or zeros
    bool heads;     // the blocks' heads are written too
};
DVMUX_AVX512_STEP block16_parts make_block16_parts(const audio_job &job) {
    const bool heads = job.heads != nullptr;
    return {{load_index(LAST_STAGE16[0]), load_index(LAST_STAGE16[1])},
            load_index(TAIL16),
            heads ? _mm512_maskz_loadu_epi64(0x3F, *job.heads) : _mm512_setzero_si512(),
            heads};
}

// The head words of the lanes of one head_lanes entry.
DVMUX_AVX512_STEP __m512i heads_of(const head_lanes &lanes, __m512i words) {
    return _mm512_or_si512(_mm512_permutexvar_epi64(_mm512_load_si512(lanes.word), words),
                           _mm512_load_si512(lanes.bits));
}

// Bytes 0 to 15 of a block (its head and rows 0-3) from 128-bit lane
// `lane` of v, or bytes 8 to 15 only without head words; out is the
// block's data byte 0. Plain 16- and 8-byte stores: masked stores of a
// whole register cost several times more.
DVMUX_AVX512_STEP void store_head_first(uint8_t *out, uint32_t lane, __m512i v,
                                        const block16_parts &parts) {
    // The lane of an extract is an immediate: one call per lane.
    const __m128i x = lane == 0   ? _mm512_castsi512_si128(v)
                      : lane == 1 ? _mm512_extracti32x4_epi32(v, 1)
                      : lane == 2 ? _mm512_extracti32x4_epi32(v, 2)
                                  : _mm512_extracti32x4_epi32(v, 3);
    if (parts.heads) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out - AUDIO_DATA_OFFSET), x);
    } else {
        _mm_storeh_pd(reinterpret_cast<double *>(out), _mm_castsi128_pd(x));
    }
}

// Rows 16 t + 4 to 16 t + 19 of the columns of a tile of 16 rows: calls
// write(j, v) with v holding column j's first words in bytes 0-31 and its
// second words in bytes 32-63, in block order, for j below `columns`.
template <layout HOW, typename F>
DVMUX_AVX512_STEP void tile16(const row_reader &r, uint32_t t, uint32_t P, uint32_t c0,
                              uint32_t columns, const block16_parts &parts, F &&write) {
    __m512i tile[16];
    read_rows16<HOW, 16>(r, 4 + 16 * t, P, c0, tile);
    transpose16_three_stages(tile);
#pragma GCC unroll 16
    for (uint32_t j = 0; j < 16; ++j) {
        if (j < columns) {
            const column_sources s = sources_of_column(j);
            write(j, _mm512_permutex2var_epi8(tile[s.first], parts.last[s.odd], tile[s.second]));
        }
    }
}

DVMUX_AVX512_STEP void store_low256(uint8_t *out, __m512i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm512_castsi512_si256(v));
}
DVMUX_AVX512_STEP void store_high256(uint8_t *out, __m512i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm512_extracti64x4_epi64(v, 1));
}

// Both halves, 16 columns per pass. Each block is three stores: its head
// with rows 0-3 (16 bytes), rows 4-19 and rows 20-35 (32 bytes each), each
// written as soon as its tile is transposed, so that no tile waits for
// another in memory.
template <layout HOW>
DVMUX_AVX512 void audio_data16(const audio_job &job, const row_reader &r) {
    const uint32_t P = system_of(job.dsf).positions;
    const column_blocks blocks(job);
    const head_lane_table &lane_table = HEAD_LANES[job.dsf != 0 ? 1 : 0];
    const block16_parts parts = make_block16_parts(job);
    for (uint32_t c0 = 0; c0 < P; c0 += 16) {
        const uint32_t columns = P - c0 < 16 ? P - c0 : 16;
        {
            // Lane L of first[e] holds both halves' rows 0-3 of column
            // c0 + 4L + e; the unpacks put each block's head before them.
            __m512i rows[4];
            read_rows16<HOW, 4>(r, 0, P, c0, rows);
            __m512i first[4];
            transpose4x4(rows[0], rows[1], rows[2], rows[3], first);
#pragma GCC unroll 4
            for (uint32_t e = 0; e < 4; ++e) {
                const __m512i head = heads_of(lane_table.at[c0 / 16][e], parts.words);
                const __m512i data = _mm512_shuffle_epi8(first[e], parts.first_order);
                const __m512i head_first[2] = {_mm512_unpacklo_epi64(head, data),
                                               _mm512_unpackhi_epi64(head, data)};
#pragma GCC unroll 4
                for (uint32_t lane = 0; lane < 4; ++lane) {
                    if (4 * lane + e < columns) {
                        const block_pair_out o = blocks[c0 + 4 * lane + e];
                        store_head_first(o.out[0], lane, head_first[0], parts);
                        store_head_first(o.out[1], lane, head_first[1], parts);
                    }
                }
            }
        }
#pragma GCC unroll 2
        for (uint32_t t = 0; t < 2; ++t) {
            tile16<HOW>(r, t, P, c0, columns, parts, [&](uint32_t j, __m512i v) DVMUX_AVX512 {
                const block_pair_out o = blocks[c0 + j];
                store_low256(o.out[0] + 8 + 32 * t, v);
                store_high256(o.out[1] + 8 + 32 * t, v);
            });
        }
    }
}

// ---------------------------------------------------------------------------
// The four DIF channels of a frame together: eight 16-bit channels packed,
// 16 bytes per sample frame, DIF channel d's two channels (slots 0 and 2)
// in bytes 4d to 4d + 3. One 64-byte load then holds four sample frames of
// all four DIF channels, 32-bit lane 4L + d the word of DIF channel d in
// frame L, so the rows need no byte permute on the way in: the 16 x 16
// transpose of the loads of 16 rows gives the columns of all four DIF
// channels at once, and each row of the input is read once, not once per
// DIF channel.
// ---------------------------------------------------------------------------

// The heads of the blocks of columns c0 + 4i + L, L = 0 to 3, the four
// sample frames of load i of a row: in 64-bit lane 2L + h half h's block.
struct frame_head_table {
    head_lanes at[MAX_GROUPS][4];  // [c0 / 16][i]
};
constexpr frame_head_table make_frame_head_lanes(uint8_t dsf) {
    frame_head_table t{};
    for (uint32_t c = 0; c < system_of(dsf).positions; ++c) {
        const uint32_t j = c % 16;
        for (uint32_t h = 0; h < 2; ++h) {
            set_head_lane(t.at[c / 16][j / 4], 2 * (j % 4) + h, dsf, c, h);
        }
    }
    return t;
}
constexpr frame_head_table FRAME_HEAD_LANES[2] = {make_frame_head_lanes(0),
                                                  make_frame_head_lanes(1)};

// COUNT rows of load i, `row` bytes apart from `at` in the samples: -32768
// as -32767, zeros past the samples' last byte (masked loads) unless WHOLE
// says every row lies inside.
template <uint32_t COUNT, bool WHOLE>
DVMUX_AVX512_STEP void read_frame_rows(const uint8_t *lo, std::size_t extent, std::size_t at,
                                       std::size_t row, __m512i out[COUNT]) {
    const __m512i floor = _mm512_set1_epi16(-32767);
#pragma GCC unroll 16
    for (uint32_t l = 0; l < COUNT; ++l) {
        const std::size_t a = at + l * row;
        __m512i v;
        if constexpr (WHOLE) {
            v = _mm512_loadu_si512(lo + a);
        } else {
            v = _mm512_maskz_loadu_epi8(bytes_below(extent > a ? extent - a : 0), lo + a);
        }
        out[l] = _mm512_max_epi16(v, floor);
    }
}

// The rows from `first` (COUNT of them) of load i of a row group, read whole
// when the last one lies inside the samples.
template <uint32_t COUNT>
DVMUX_AVX512_STEP void read_frame_tile(const uint8_t *lo, std::size_t extent, std::size_t at,
                                       std::size_t row, __m512i out[COUNT]) {
    if (at + (COUNT - 1) * row + 64 <= extent) {
        read_frame_rows<COUNT, true>(lo, extent, at, row, out);
    } else {
        read_frame_rows<COUNT, false>(lo, extent, at, row, out);
    }
}

DVMUX_AVX512 void audio_frame16(const audio_job *jobs) {
    const audio_job &job = jobs[0];
    const uint32_t P = system_of(job.dsf).positions;
    const column_blocks blocks(job);
    const std::size_t next_channel = system_of(job.dsf).channel_block_size;
    const frame_head_table &lane_table = FRAME_HEAD_LANES[job.dsf != 0 ? 1 : 0];
    const block16_parts parts = make_block16_parts(job);
    __m512i words[MAX_DIF_CHANNELS];
#pragma GCC unroll 4
    for (uint32_t d = 0; d < MAX_DIF_CHANNELS; ++d) {
        words[d] = _mm512_maskz_loadu_epi64(0x3F, *jobs[d].heads);
    }
    const uint8_t *lo = job.half[0].first;
    const std::size_t extent = std::size_t{job.count} * FRAME_STRIDE;
    const std::size_t row = std::size_t{P} * FRAME_STRIDE;
    for (uint32_t c0 = 0; c0 < P; c0 += 16) {
        const uint32_t columns = P - c0 < 16 ? P - c0 : 16;
        // Load i of each row: columns c0 + 4i to c0 + 4i + 3, `here` of them
        // in the row.
#pragma GCC unroll 1
        for (uint32_t i = 0; 4 * i < columns; ++i) {
            const uint32_t here = columns - 4 * i < 4 ? columns - 4 * i : 4;
            const std::size_t at = std::size_t{c0 + 4 * i} * FRAME_STRIDE;
            // Data byte 0 of half 0's block of column c0 + 4i + L in DIF
            // channel d.
            const auto block = [&](uint32_t d, uint32_t L) {
                return blocks[c0 + 4 * i + L].out[0] + next_channel * d;
            };
            {
                // Lane L of first[d]: both halves' rows 0-3 of column
                // c0 + 4i + L of DIF channel d.
                __m512i rows[4];
                read_frame_tile<4>(lo, extent, at, row, rows);
                __m512i first[4];
                transpose4x4(rows[0], rows[1], rows[2], rows[3], first);
#pragma GCC unroll 4
                for (uint32_t d = 0; d < MAX_DIF_CHANNELS; ++d) {
                    const __m512i head = heads_of(lane_table.at[c0 / 16][i], words[d]);
                    const __m512i data = _mm512_shuffle_epi8(first[d], parts.first_order);
                    const __m512i head_first[2] = {_mm512_unpacklo_epi64(head, data),
                                                   _mm512_unpackhi_epi64(head, data)};
#pragma GCC unroll 4
                    for (uint32_t L = 0; L < 4; ++L) {
                        if (L < here) {
                            uint8_t *out = block(d, L);
                            store_head_first(out, L, head_first[0], parts);
                            store_head_first(out + blocks.second_half, L, head_first[1], parts);
                        }
                    }
                }
            }
#pragma GCC unroll 2
            for (uint32_t t = 0; t < 2; ++t) {
                // Rows 4 + 16 t to 19 + 16 t; lane m of a row is DIF channel
                // m % 4 of column c0 + 4i + m / 4.
                __m512i tile[16];
                read_frame_tile<16>(lo, extent, at + (4 + 16 * t) * row, row, tile);
                transpose16_three_stages(tile);
#pragma GCC unroll 16
                for (uint32_t m = 0; m < 16; ++m) {
                    if (m / 4 < here) {
                        const column_sources s = sources_of_column(m);
                        const __m512i v = _mm512_permutex2var_epi8(tile[s.first], parts.last[s.odd],
                                                                   tile[s.second]);
                        uint8_t *out = block(m % 4, m / 4) + 8 + 32 * t;
                        store_low256(out, v);
                        store_high256(out + blocks.second_half, v);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// 16-bit samples of one slot (the other half has none), strides up to 4:
// 16 columns per pass, each register holding two rows of them, row k and
// row k + 16, so that one 16 x 16 transpose of 32-bit lanes gives whole
// columns of rows 4-35 (one 64-byte store per block) and no lane carries
// the empty half's zeros. How the two rows share a register:
//   permuted, blend4  lane j: column c0 + j of row k in bits 0-15, of row
//              k + 16 in bits 16-31: one byte permute of two windows (any
//              stride), or at stride 4 one word blend of two loads, the
//              second 2 bytes early;
//   by_pair    stride 2: lanes 0-7 columns c0 + 2j and c0 + 2j + 1 of row
//              k as they lie, lanes 8-15 the same of row k + 16 (one blend
//              of two loads, the second 32 bytes early).
// ---------------------------------------------------------------------------

enum class slot_rows { permuted, blend4, by_pair };

// Where one slot's samples lie. With one 16-bit word per sample frame and
// a stride of at least 2 the bytes of frame count - 1 end at `extent`, and
// the frames past the count read as zeros. The windows that would run past
// extent are read from a copy of the last bytes followed by zeros: masked
// loads cost several times a plain one, and a test per row splits the row
// loop into branches.
struct slot_reader {
    const uint8_t *first;   // the slot's sample in frame 0
    std::size_t extent;     // (count - 1) stride + 2
    std::size_t tail_from;  // the offset of tail[0]
    uint32_t stride;        // 2 to 4: 16 frames lie in 64 bytes
    uint32_t full;          // 64-byte windows from frames below this lie inside extent
    __m512i pick;           // slot_rows::permuted, lane j: frame j of either window
    // Bytes tail_from to extent of the samples, then zeros: every window
    // from tail_from on, its start clamped at extent, lies inside.
    alignas(64) uint8_t tail[192];
};

DVMUX_AVX512_STEP void make_slot_reader(const audio_job &job, const uint8_t *first,
                                        slot_reader &r) {
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Bytes 4j, 4j + 1 from bytes sj, sj + 1 of the first window; 4j + 2,
    // 4j + 3 from the same of the second (indexes 64 on).
    r.pick = _mm512_add_epi32(
        _mm512_mullo_epi32(lane, _mm512_set1_epi32(static_cast<int>(job.stride * 0x01010101u))),
        _mm512_set1_epi32(0x41400100));
    r.first = first;
    r.stride = job.stride;
    r.extent = std::size_t{job.count - 1} * job.stride + 2;
    r.full = static_cast<uint32_t>(r.extent >= 64 ? (r.extent - 64) / job.stride + 1 : 0);
    // A window past full starts at most 32 bytes before frame full, which
    // lies less than 64 bytes before extent.
    const std::size_t whole = std::size_t{r.full} * job.stride;
    r.tail_from = whole >= 64 ? whole - 64 : 0;
    const std::size_t left = r.extent - r.tail_from;  // below 128
    _mm512_store_si512(r.tail, _mm512_maskz_loadu_epi8(bytes_below(left), first + r.tail_from));
    _mm512_store_si512(r.tail + 64, _mm512_maskz_loadu_epi8(bytes_below(left > 64 ? left - 64 : 0),
                                                            first + r.tail_from + 64));
    _mm512_store_si512(r.tail + 128, _mm512_setzero_si512());
}

// How a window is read: known to lie whole inside the samples, tested
// (whole, or from the tail), or known to lie past the count (zeros).
enum class window_at { whole, tested, none };

// The 64 bytes from `back` bytes before frame f (frames read so lie 20 rows
// on, f stride >= back): in place when f is below full, else from the tail.
template <window_at AT>
DVMUX_AVX512_STEP __m512i slot_window(const slot_reader &r, uint32_t f, uint32_t back) {
    const std::size_t at = std::size_t{f} * r.stride - back;
    if constexpr (AT == window_at::none) {
        return _mm512_setzero_si512();
    } else if constexpr (AT == window_at::whole) {
        return _mm512_loadu_si512(r.first + at);
    }
    const uint8_t *p =
        f < r.full ? r.first + at : r.tail + ((at < r.extent ? at : r.extent) - r.tail_from);
    return _mm512_loadu_si512(p);
}

// The rows from frames f and g in one register, both windows read `early`
// bytes before their frames.
template <slot_rows HOW, window_at AT_F, window_at AT_G>
DVMUX_AVX512_STEP __m512i join_rows(const slot_reader &r, uint32_t f, uint32_t g, uint32_t early) {
    if constexpr (HOW == slot_rows::by_pair) {
        return _mm512_mask_blend_epi64(0xF0, slot_window<AT_F>(r, f, early),
                                       slot_window<AT_G>(r, g, early + 32));
    } else if constexpr (HOW == slot_rows::blend4) {
        return _mm512_mask_blend_epi16(0xAAAAAAAA, slot_window<AT_F>(r, f, early),
                                       slot_window<AT_G>(r, g, early + 2));
    } else {
        return _mm512_permutex2var_epi8(slot_window<AT_F>(r, f, early), r.pick,
                                        slot_window<AT_G>(r, g, early));
    }
}

// The rows from frames f and g in one register, -32768 as -32767.
template <slot_rows HOW, window_at AT_F, window_at AT_G>
DVMUX_AVX512_STEP __m512i read_row_pair(const slot_reader &r, uint32_t f, uint32_t g) {
    return _mm512_max_epi16(join_rows<HOW, AT_F, AT_G>(r, f, g, 0), _mm512_set1_epi16(-32767));
}

// Calls each.template operator()<I>() for each I of the sequence: steps
// whose reads depend on I at compile time.
template <typename F, uint32_t... I>
DVMUX_AVX512_STEP void for_each_index(F &&each, std::integer_sequence<uint32_t, I...>) {
    (each.template operator()<I>(), ...);
}

// How far the samples of a call reach: rows 0-19 lie whole inside them in
// every pass (slot_rows_whole), and rows 20-34 too (long34, all but the
// shortest calls at 48 kHz), or rows 24-35 lie past the count (short24:
// every call at 32 kHz), or neither.
enum class slot_length { short24, tested, long34 };

// How row 20 + i is read.
template <slot_length LENGTH>
constexpr window_at late_row(uint32_t i) {
    return LENGTH == slot_length::short24            ? (i < 4 ? window_at::tested : window_at::none)
           : LENGTH == slot_length::long34 && i < 15 ? window_at::whole
                                                     : window_at::tested;
}

// Rows 4 + i and 20 + i of the columns from c0 in tile[i]; rows known to be
// whole are read in place with no test, rows known to lie past the count
// not at all.
template <slot_rows HOW, slot_length LENGTH>
DVMUX_AVX512_STEP void read_slot_tile(const slot_reader &r, uint32_t P, uint32_t c0,
                                      __m512i tile[16]) {
    const auto row = [&]<uint32_t I>() DVMUX_AVX512 {
        tile[I] = read_row_pair<HOW, window_at::whole, late_row<LENGTH>(I)>(r, P * (4 + I) + c0,
                                                                            P * (20 + I) + c0);
    };
    for_each_index(row, std::make_integer_sequence<uint32_t, 16>{});
}

// Whether row `row` of every pass lies whole inside the samples.
DVMUX_AVX512_STEP bool slot_rows_whole(const slot_reader &r, uint32_t P, uint32_t row) {
    return P * row + (P - 1) / 16 * 16 < r.full;
}

// At most 8 columns (the last 6 of 625/50): each register holds four rows
// of 8 columns, rows 4 + i, 12 + i, 20 + i and 28 + i (i = 0 to 7), so that
// eight registers and two transpose stages give whole columns. By frame,
// lanes 0-7 carry rows 4 + i (bits 0-15) and 20 + i (bits 16-31), lanes
// 8-15 rows 12 + i and 28 + i; by pair, 128-bit lane s the four pairs of
// row 4 + 8 s + i.
template <slot_rows HOW, window_at AT_C, window_at AT_D>
DVMUX_AVX512_STEP __m512i read_row_quad(const slot_reader &r, uint32_t a, uint32_t b, uint32_t c,
                                        uint32_t d) {
    // Rows a and c as for 16 columns, b and d the same read early, so that
    // their frames 0-7 land in lanes 8-15 (by pair: in 128-bit lanes 1 and
    // 3, the first 8 bytes of each window 16 bytes early).
    constexpr bool by_pair = HOW == slot_rows::by_pair;
    const uint32_t early = by_pair ? 16 : HOW == slot_rows::blend4 ? 32 : 8 * r.stride;
    const __m512i v = _mm512_mask_blend_epi64(
        by_pair ? 0xCC : 0xF0, join_rows<HOW, window_at::whole, AT_C>(r, a, c, 0),
        join_rows<HOW, window_at::whole, AT_D>(r, b, d, early));
    return _mm512_max_epi16(v, _mm512_set1_epi16(-32767));
}

// The rows of at most 8 columns from c0, read as in read_slot_tile.
template <slot_rows HOW, slot_length LENGTH>
DVMUX_AVX512_STEP void read_quad_tile(const slot_reader &r, uint32_t P, uint32_t c0,
                                      __m512i tile[8]) {
    const auto row = [&]<uint32_t I>() DVMUX_AVX512 {
        tile[I] = read_row_quad<HOW, late_row<LENGTH>(I), late_row<LENGTH>(8 + I)>(
            r, P * (4 + I) + c0, P * (12 + I) + c0, P * (20 + I) + c0, P * (28 + I) + c0);
    };
    for_each_index(row, std::make_integer_sequence<uint32_t, 8>{});
}

// After the two transpose stages of each four registers, u[e] and u[4 + e]
// hold, in 128-bit lane L, lane index 4 L + e of entries i = 0-3 and 4-7.
// The permute of the two gives a column's rows 4-35, most significant byte
// first: by pair, word `select` of pair e (row group s in lane s); by
// frame, column 4 select + e (rows 4-11 and 20-27 in lane select, 12-19 and
// 28-35 in lane select + 2).
constexpr byte_index make_quad_stage16(bool by_pair, uint32_t select) {
    byte_index t{};
    for (uint32_t k = 0; k < 64; ++k) {
        const uint32_t group = k / 16;  // rows 4 + 8 group to 11 + 8 group
        const uint32_t i = (k / 2) % 8;
        const uint32_t word = by_pair ? select : group / 2;
        const uint32_t lane = by_pair ? group : select + 2 * (group % 2);
        t.at[k] =
            static_cast<uint8_t>((i < 4 ? 0 : 64) + 16 * lane + 4 * (i % 4) + 2 * word + 1 - k % 2);
    }
    return t;
}
constexpr byte_index QUAD_STAGE16[2][2] = {
    {make_quad_stage16(false, 0), make_quad_stage16(false, 1)},
    {make_quad_stage16(true, 0), make_quad_stage16(true, 1)}};

// slot_rows::by_pair: after three transpose stages, the registers of column
// sources m (m < 8) hold pair m of rows 4-19 (lanes 0 and 2) and of rows
// 20-35 (lanes 1 and 3); the permute for word w gives column c0 + 2m + w's
// rows 4-35, most significant byte first.
constexpr byte_index make_pair_stage16(uint32_t word) {
    byte_index t{};
    for (uint32_t k = 0; k < 64; ++k) {
        const uint32_t later = k / 32;  // rows 20-35
        const uint32_t row = (k % 32) / 2;
        const uint32_t i = 4 * row + 2 * word + 1 - k % 2;  // byte of the lane index
        const uint32_t lane = 2 * ((i % 32) / 16) + later;
        t.at[k] = static_cast<uint8_t>((i < 32 ? 0 : 64) + 16 * lane + i % 16);
    }
    return t;
}
constexpr byte_index PAIR_STAGE16[2] = {make_pair_stage16(0), make_pair_stage16(1)};

// The heads of one half's blocks of columns c0 + 4L + 2p + x, L = 0 to 3,
// in 64-bit lane 2L + x of entry p.
struct slot_head_table {
    head_lanes at[MAX_GROUPS][2][2];  // [c0 / 16][h][p]
};
constexpr slot_head_table make_slot_head_lanes(uint8_t dsf) {
    slot_head_table t{};
    for (uint32_t c = 0; c < system_of(dsf).positions; ++c) {
        const uint32_t j = c % 16;
        for (uint32_t h = 0; h < 2; ++h) {
            set_head_lane(t.at[c / 16][h][j % 4 / 2], 2 * (j / 4) + j % 2, dsf, c, h);
        }
    }
    return t;
}
constexpr slot_head_table SLOT_HEAD_LANES[2] = {make_slot_head_lanes(0), make_slot_head_lanes(1)};

// After the 32-bit interleave of rows (0, 2) and (1, 3): in each 128-bit
// lane, rows 0-3 of two columns, most significant byte first.
constexpr byte_index make_first_rows_order() {
    byte_index t{};
    constexpr uint8_t column[8] = {1, 0, 5, 4, 3, 2, 7, 6};
    for (uint32_t k = 0; k < 64; ++k) {
        t.at[k] = static_cast<uint8_t>(column[k % 8] + 8 * (k % 16 / 8));
    }
    return t;
}
constexpr byte_index FIRST_ROWS16 = make_first_rows_order();

template <slot_rows HOW, slot_length LENGTH>
DVMUX_AVX512 void audio_data16_one_slot(const audio_job &job, uint32_t set, const slot_reader &r) {
    const uint32_t P = system_of(job.dsf).positions;
    const column_blocks blocks(job);
    const std::size_t base = set * blocks.second_half;
    const slot_head_table &lane_table = SLOT_HEAD_LANES[job.dsf != 0 ? 1 : 0];
    const block16_parts parts = make_block16_parts(job);
    const __m512i first_rows = load_index(FIRST_ROWS16);
    const __m512i pair_stage[2] = {load_index(PAIR_STAGE16[0]), load_index(PAIR_STAGE16[1])};
    // One pass per 16 columns, not unrolled: the code of one pass is large.
#pragma GCC unroll 1
    for (uint32_t c0 = 0; c0 < P; c0 += 16) {
        const uint32_t columns = P - c0 < 16 ? P - c0 : 16;
        const auto block = [&](uint32_t j) {
            return blocks.channel_block + blocks.offset[c0 + j] + base;
        };
        {
            // Lane L of rows[p]: rows 0-3 of columns c0 + 4L + 2p and
            // c0 + 4L + 2p + 1 (rows by frame, a byte permute each).
            const __m512i x =
                read_row_pair<slot_rows::permuted, window_at::whole, window_at::whole>(r, c0,
                                                                                       2 * P + c0);
            const __m512i y =
                read_row_pair<slot_rows::permuted, window_at::whole, window_at::whole>(r, P + c0,
                                                                                       3 * P + c0);
            const __m512i rows[2] = {_mm512_shuffle_epi8(_mm512_unpacklo_epi32(x, y), first_rows),
                                     _mm512_shuffle_epi8(_mm512_unpackhi_epi32(x, y), first_rows)};
#pragma GCC unroll 2
            for (uint32_t p = 0; p < 2; ++p) {
                const __m512i head = heads_of(lane_table.at[c0 / 16][set][p], parts.words);
                const __m512i head_first[2] = {_mm512_unpacklo_epi64(head, rows[p]),
                                               _mm512_unpackhi_epi64(head, rows[p])};
#pragma GCC unroll 4
                for (uint32_t lane = 0; lane < 4; ++lane) {
#pragma GCC unroll 2
                    for (uint32_t odd = 0; odd < 2; ++odd) {
                        if (4 * lane + 2 * p + odd < columns) {
                            store_head_first(block(4 * lane + 2 * p + odd), lane, head_first[odd],
                                             parts);
                        }
                    }
                }
            }
        }
        if (columns <= 8) {
            __m512i tile[8];
            read_quad_tile<HOW, LENGTH>(r, P, c0, tile);
            __m512i u[8];
            transpose4x4(tile[0], tile[1], tile[2], tile[3], u);
            transpose4x4(tile[4], tile[5], tile[6], tile[7], u + 4);
            constexpr bool by_pair = HOW == slot_rows::by_pair;
            const __m512i stage[2] = {load_index(QUAD_STAGE16[by_pair][0]),
                                      load_index(QUAD_STAGE16[by_pair][1])};
#pragma GCC unroll 8
            for (uint32_t j = 0; j < 8; ++j) {
                // By pair, column j is word j % 2 of pair j / 2; by frame,
                // column j itself.
                const uint32_t e = by_pair ? j / 2 : j % 4;
                const uint32_t select = by_pair ? j % 2 : j / 4;
                if (j < columns) {
                    _mm512_storeu_si512(block(j) + 8,
                                        _mm512_permutex2var_epi8(u[e], stage[select], u[4 + e]));
                }
            }
            continue;
        }
        __m512i tile[16];
        read_slot_tile<HOW, LENGTH>(r, P, c0, tile);
        transpose16_three_stages(tile);
        if constexpr (HOW == slot_rows::by_pair) {
#pragma GCC unroll 8
            for (uint32_t m = 0; m < 8; ++m) {
                const column_sources s = sources_of_column(m);
#pragma GCC unroll 2
                for (uint32_t w = 0; w < 2; ++w) {
                    if (2 * m + w < columns) {
                        _mm512_storeu_si512(
                            block(2 * m + w) + 8,
                            _mm512_permutex2var_epi8(tile[s.first], pair_stage[w], tile[s.second]));
                    }
                }
            }
        } else {
#pragma GCC unroll 16
            for (uint32_t j = 0; j < 16; ++j) {
                if (j < columns) {
                    const column_sources s = sources_of_column(j);
                    _mm512_storeu_si512(
                        block(j) + 8,
                        _mm512_permutex2var_epi8(tile[s.first], parts.last[s.odd], tile[s.second]));
                }
            }
        }
    }
    // The other half's blocks: their heads and zeros, in memory order.
    const system_facts &sys = system_of(job.dsf);
    const uint32_t empty = 1 - set;
    const __m512i zero = _mm512_setzero_si512();
    for (uint32_t q = empty * sys.half_sequences; q < (empty + 1) * sys.half_sequences; ++q) {
        uint8_t *sequence =
            job.channel_block + std::size_t{DIF_SEQUENCE_SIZE} * q + AUDIO_BLOCK_OFFSET;
        for (uint32_t b = 0; b < AUDIO_BLOCKS_PER_SEQUENCE; ++b) {
            uint8_t *out = sequence + AUDIO_BLOCK_SPACING * b;
            const uint32_t i = q * AUDIO_BLOCKS_PER_SEQUENCE + b;
            if (parts.heads) {
                const uint64_t head = (*job.heads)[empty][HEADS.pack[i]] | HEADS.bits[i];
                _mm512_storeu_si512(
                    out, _mm512_zextsi128_si512(_mm_cvtsi64_si128(static_cast<long long>(head))));
            } else {
                _mm512_storeu_si512(out + AUDIO_DATA_OFFSET, zero);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 64), _mm512_castsi512_si128(zero));
        }
    }
}

// The writer for how far the samples reach (odd strides, rare, take the
// tested rows alone).
template <slot_rows HOW>
DVMUX_AVX512 void audio_data16_one_slot_of(const audio_job &job, uint32_t set,
                                           const slot_reader &r) {
    const uint32_t P = system_of(job.dsf).positions;
    if constexpr (HOW == slot_rows::permuted) {
        audio_data16_one_slot<HOW, slot_length::tested>(job, set, r);
    } else if (job.count <= 24 * P) {
        audio_data16_one_slot<HOW, slot_length::short24>(job, set, r);
    } else if (slot_rows_whole(r, P, 34)) {
        audio_data16_one_slot<HOW, slot_length::long34>(job, set, r);
    } else {
        audio_data16_one_slot<HOW, slot_length::tested>(job, set, r);
    }
}

// 16 bits, one slot set, stride 2 to 4: written by audio_data16_one_slot
// when rows 0-19 lie whole inside the samples in every pass (any call
// above about 1000 samples), else not (false).
DVMUX_AVX512 bool audio_data16_one_slot_if_long(const audio_job &job) {
    const uint8_t *slot[2] = {job.half[0].first, job.half[1].first};
    if (job.nonlinear12 || job.count == 0 || job.stride > 4 ||
        (slot[0] == nullptr) == (slot[1] == nullptr)) {
        return false;
    }
    const uint32_t set = slot[0] != nullptr ? 0 : 1;
    slot_reader r;
    make_slot_reader(job, slot[set], r);
    if (!slot_rows_whole(r, system_of(job.dsf).positions, 19)) {
        return false;
    }
    if (job.stride == 2) {
        audio_data16_one_slot_of<slot_rows::by_pair>(job, set, r);
    } else if (job.stride == 4) {
        audio_data16_one_slot_of<slot_rows::blend4>(job, set, r);
    } else {
        audio_data16_one_slot_of<slot_rows::permuted>(job, set, r);
    }
    return true;
}

// ---------------------------------------------------------------------------
// 12-bit pairs: 24 rows per half, X and Y of the half from one lane.
// ---------------------------------------------------------------------------
// The words are 12-bit codes in a call; -32768 still reads as -32767, as
// in every kernel.
DVMUX_AVX512_STEP __m512i pack12(__m512i v, __m512i high_bytes, __m512i x_nibble) {
    v = _mm512_max_epi16(v, _mm512_set1_epi16(-32767));
    const __m512i a = _mm512_multishift_epi64_epi8(high_bytes, v);
    const __m512i b = _mm512_multishift_epi64_epi8(x_nibble, v);
    // Byte 2: Y bits 3-0 from a, X bits 3-0 from b.
    return _mm512_ternarylogic_epi32(a, b, _mm512_set1_epi32(0x00F00000), 0xD8);
}

template <layout HOW, uint32_t HALVES>
DVMUX_AVX512 void audio_data12(const audio_job &job, const row_reader &r) {
    const bool heads = job.heads != nullptr;
    const __m512i words =
        heads ? _mm512_maskz_loadu_epi64(0x3F, *job.heads) : _mm512_setzero_si512();
    const head_lane_table &lane_table = HEAD_LANES[job.dsf != 0 ? 1 : 0];
    const uint32_t P = system_of(job.dsf).positions;
    const column_blocks blocks(job);
    const __m512i high_bytes = load_index(PACK12_HIGH_BYTES);
    const __m512i x_nibble = load_index(PACK12_X_NIBBLE);
    // Output o of a row lands in half r.half_of[o]; with one output the
    // other half's blocks are zeros.
    const uint32_t output_of_half[2] = {HALVES == 1 && r.half_of[0] == 1 ? 1u : 0u,
                                        HALVES == 2         ? 1u
                                        : r.half_of[0] == 1 ? 0u
                                                            : 1u};
    for (uint32_t c0 = 0; c0 < P; c0 += 16) {
        __m512i column[HALVES][16];  // [output] rows 0-15 of columns c0 to c0 + 15
        __m512i tail[HALVES][4][2];  // [output][e][L / 2]: rows 16-23, see below
        {
            __m512i rows[HALVES][16];
            read_rows<HOW, HALVES, 16>(r, 0, P, c0, [&](uint32_t l, const __m512i *v) DVMUX_AVX512 {
                for (uint32_t o = 0; o < HALVES; ++o) {
                    rows[o][l] = pack12(v[o], high_bytes, x_nibble);
                }
            });
            for (uint32_t o = 0; o < HALVES; ++o) {
                transpose16(rows[o], column[o]);
            }
        }
        {
            __m512i rows[HALVES][8];
            read_rows<HOW, HALVES, 8>(r, 16, P, c0, [&](uint32_t l, const __m512i *v) DVMUX_AVX512 {
                for (uint32_t o = 0; o < HALVES; ++o) {
                    rows[o][l] = pack12(v[o], high_bytes, x_nibble);
                }
            });
            for (uint32_t o = 0; o < HALVES; ++o) {
                __m512i u[8];  // lane L of u[e]: rows 16-19 of column 4L + e; u[4 + e]:
                               // 20-23
                transpose4x4(rows[o][0], rows[o][1], rows[o][2], rows[o][3], u);
                transpose4x4(rows[o][4], rows[o][5], rows[o][6], rows[o][7], u + 4);
                for (uint32_t e = 0; e < 4; ++e) {
                    // Columns 4L + e for L = 0, 1 and L = 2, 3: rows 16-19 in
                    // lane L % 2, rows 20-23 in lane L % 2 + 2.
                    tail[o][e][0] = _mm512_shuffle_i32x4(u[e], u[4 + e], 0x44);
                    tail[o][e][1] = _mm512_shuffle_i32x4(u[e], u[4 + e], 0xEE);
                }
            }
        }
        const __m512i pairs[2][2] = {{load_index(PAIRS12[0][0]), load_index(PAIRS12[0][1])},
                                     {load_index(PAIRS12[1][0]), load_index(PAIRS12[1][1])}};
        // head_of[e][2L + h]: the head of half h's block of column
        // c0 + 4L + e, read back one by one as broadcasts.
        alignas(64) uint64_t head_of[4][8];
        if (heads) {
#pragma GCC unroll 4
            for (uint32_t e = 0; e < 4; ++e) {
                _mm512_store_si512(head_of[e], heads_of(lane_table.at[c0 / 16][e], words));
            }
        }
        for_each_group_block(blocks, P, c0, [&](uint32_t j, uint32_t h, uint8_t *out) DVMUX_AVX512 {
            // Data bytes 0-63 and 56-71 (zeros in a half without a slot).
            __m512i data = _mm512_setzero_si512();
            __m128i end = _mm_setzero_si128();
            const uint32_t o = output_of_half[h];
            const uint32_t lane = j / 4;
            if (o < HALVES) {
                const __m512i t = tail[o][j % 4][lane / 2];
                const __m512i *idx = pairs[lane % 2];
                data = _mm512_permutex2var_epi8(column[o][j], idx[0], t);
                end = _mm512_castsi512_si128(_mm512_permutexvar_epi8(idx[1], t));
            }
            if (heads) {
                // The head before bytes 0-55: one 64-byte store from the
                // block's first byte, then bytes 56-71.
                const __m512i head =
                    _mm512_set1_epi64(static_cast<long long>(head_of[j % 4][2 * lane + h]));
                _mm512_storeu_si512(out - AUDIO_DATA_OFFSET, _mm512_alignr_epi64(data, head, 7));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + AUDIO_DATA_SIZE - 16), end);
            } else {
                _mm512_storeu_si512(out, data);
                _mm_storeh_pd(reinterpret_cast<double *>(out + 64), _mm_castsi128_pd(end));
            }
        });
    }
}

// 32 12-bit codes from 32 samples: segment m (0 to 6) is the bit length of
// magnitude >> 9 (magnitude x, or ~x when negative); the code is
// ((x - sign) >> m) + (256 m ^ sign), at least -2047 (the scalar form in
// nonlinear12.cpp, word by word).
DVMUX_AVX512_STEP __m512i codes12(__m512i x, __m512i segments) {
    const __m512i sign = _mm512_srai_epi16(x, 15);
    const __m512i magnitude = _mm512_xor_si512(x, sign);
    const __m512i m = _mm512_permutexvar_epi8(_mm512_srli_epi16(magnitude, 9), segments);
    const __m512i shifted = _mm512_srav_epi16(_mm512_sub_epi16(x, sign), m);
    const __m512i y = _mm512_add_epi16(shifted, _mm512_xor_si512(_mm512_slli_epi16(m, 8), sign));
    return _mm512_max_epi16(y, _mm512_set1_epi16(-2047));
}

}  // namespace

DVMUX_AVX512 void convert12_frames_avx512(uint8_t *samples, uint32_t n, uint8_t channels,
                                          uint32_t stride) {
    const uint32_t frame_bytes = 2u * channels;
    if (n == 0 || stride % 2 != 0) {
        // Odd strides put every other frame's words at odd offsets.
        convert_nonlinear12(samples, n, channels, static_cast<int32_t>(stride));
        return;
    }
    // With an even stride the words read lie on even offsets; overlapping
    // frames make one run. Otherwise a whole number of frames per 64 bytes,
    // each masked to its sample words.
    const std::size_t extent = std::size_t{n - 1} * stride + frame_bytes;
    std::size_t period = 64;
    __mmask64 words = ~__mmask64{0};
    if (stride > frame_bytes) {
        period = 64 / stride * stride;
        words = 0;
        for (std::size_t i = 0; i < period; ++i) {
            words |= i % stride < frame_bytes ? __mmask64{1} << i : 0;
        }
    }
    const __m512i segments = load_index(SEGMENTS);
    for (std::size_t offset = 0; offset < extent; offset += period) {
        const __mmask64 m = words & bytes_below(extent - offset);
        const __m512i v = _mm512_maskz_loadu_epi8(m, samples + offset);
        _mm512_mask_storeu_epi8(samples + offset, m, codes12(v, segments));
    }
}

// The 12-bit writer for the halves that have a slot set.
template <layout HOW>
DVMUX_AVX512 void audio_data12_of(const audio_job &job, const row_reader &r) {
    if (r.outputs == 2) {
        audio_data12<HOW, 2>(job, r);
    } else {
        audio_data12<HOW, 1>(job, r);  // no half: lo is nullptr and every row reads as zeros
    }
}

DVMUX_AVX512 void audio_data_avx512(const audio_job &job) {
    if (audio_data16_one_slot_if_long(job)) {
        return;
    }
    const row_reader r = make_reader(job);
    switch (r.how) {
        case layout::direct:
            audio_data16<layout::direct>(job, r);
            return;
        case layout::window64:
            return job.nonlinear12 ? audio_data12_of<layout::window64>(job, r)
                                   : audio_data16<layout::window64>(job, r);
        case layout::window128:
            return job.nonlinear12 ? audio_data12_of<layout::window128>(job, r)
                                   : audio_data16<layout::window128>(job, r);
        case layout::split:
            return job.nonlinear12 ? audio_data12_of<layout::split>(job, r)
                                   : audio_data16<layout::split>(job, r);
    }
}

DVMUX_AVX512 bool audio_frame_avx512(const audio_job *jobs, uint32_t count) {
    if (!is_packed_frame(jobs, count)) {
        return false;
    }
    audio_frame16(jobs);
    return true;
}

}  // namespace dvmux

#else

namespace dvmux {
void audio_data_avx512(const audio_job &job) { audio_data_portable(job); }
bool audio_frame_avx512(const audio_job *, uint32_t) { return false; }
void convert12_frames_avx512(uint8_t *samples, uint32_t n, uint8_t channels, uint32_t stride) {
    convert_nonlinear12(samples, n, channels, static_cast<int32_t>(stride));
}
}  // namespace dvmux

#endif
