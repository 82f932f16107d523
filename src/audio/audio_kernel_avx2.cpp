// The audio data with AVX2, without gathers. The samples of a block are one
// column of the matrix whose rows are P consecutive sample frames, so eight
// neighbouring columns of one row are eight consecutive sample frames: each
// row is read with ordinary loads, byte shuffles pick the wanted 32-bit word
// of each frame, and an 8 x 8 transpose of 32-bit words in registers turns
// eight rows into eight blocks' worth of samples.
//
// The word of a frame holds two 16-bit samples: at 16 bits the samples of
// both halves of the DIF channel (slot 0 in the low half, slot 2 in the
// high half), whose blocks are written together; at 12 bits the pair X, Y
// of one half. The shuffle takes each sample from wherever its channel lies
// in the frame (neighbouring channels, a caller's slot map, any stride), and
// zero for an unset slot. One slot of 16-bit samples with the other half
// silent, at stride 2, 4, 8 or 16, is transposed as 16-bit words instead
// (16 columns per row), as half of each 32-bit word would be zero, and the
// silent half's blocks are stored as zeros with nothing read for them.
//
// Heads: given the call's head words, the two-half 16-bit writer stores each
// block's 8-byte head in the same 16-byte store as its rows 0-3, the head
// words picked per block by blends from constant tables of the packs and
// the Dseq and DBN bits; the other writers store the heads first.
//
// Reading: only bytes between the first sample of the lower slot and the
// end of the last sample read are loaded. A row of side-by-side pairs that
// ends past the count is read with masked loads of the words of the frames
// before it (a copy into memory and a reload would stall on the store); any
// other row whose loads would run past that end is copied into a zeroed
// scratch row first, and its lanes of sample frames at or past the count
// are cleared.
#include "audio/audio_samples.h"
#include "audio/nonlinear12.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>
#include <type_traits>
#include <utility>

namespace dvmux {
namespace {

#define DVMUX_AVX2 __attribute__((target("avx2")))
// The steps of a tile: always inlined, so that their vectors stay in
// registers.
#define DVMUX_AVX2_STEP DVMUX_AVX2 inline __attribute__((always_inline))

constexpr uint32_t LANES = 8;  // 32-bit words per vector: columns per tile

// Data byte 0 of the block of the first half that carries each column,
// from the header block of the DIF channel.
struct column_offsets {
    uint32_t at[SYSTEM_625_50.positions];
};

constexpr column_offsets make_column_offsets(uint8_t dsf) {
    column_offsets t{};
    const uint8_t *blocks = blocks_of_columns(dsf);
    for (uint32_t c = 0; c < system_of(dsf).positions; ++c) {
        t.at[c] = static_cast<uint32_t>(audio_data_offset(blocks[c] / AUDIO_BLOCKS_PER_SEQUENCE,
                                                          blocks[c] % AUDIO_BLOCKS_PER_SEQUENCE));
    }
    return t;
}

constexpr column_offsets OFFSETS_525_60 = make_column_offsets(0);
constexpr column_offsets OFFSETS_625_50 = make_column_offsets(1);

// How the eight sample frames of one row are loaded. The byte shuffle works
// within 128-bit lanes, so each lane's bytes start at a sample frame: a
// 16-byte window per lane from any frame (two windows joined), or, where
// the stride divides 16, 32-byte loads whose lanes hold 16 / stride frames
// each. Where the two samples lie side by side as one word, stride 8 takes
// the words of two 32-byte loads with one two-source shuffle, and stride 16
// needs no shuffle at all: load j starts 4 j bytes before the frame whose
// word it gives, so that the word lands in lane word j, and blends join the
// four loads.
enum class row_shape : uint8_t {
    four_per_window,  // one window per lane: frames 0-3 and 4-7
    two_per_window,   // two windows per lane, two frames each
    one_per_window,   // four windows per lane, one frame each
    packed_pair,      // stride 4, the two samples side by side: one plain load
    lanes4,           // stride 4: one 32-byte load, four frames per lane
    lanes8,           // stride 8: two 32-byte loads, two frames per lane each
    lanes16,          // stride 16: four 32-byte loads, one frame per lane each
    pair8,            // stride 8, the samples side by side: two loads, one shuffle
    spread16,         // stride 16, the samples side by side: four loads blended
};

constexpr bool spread(row_shape shape) { return shape == row_shape::spread16; }

constexpr uint32_t lanes_stride(row_shape shape) {
    return shape == row_shape::lanes16 || shape == row_shape::spread16 ? 16
           : shape == row_shape::lanes8 || shape == row_shape::pair8   ? 8
                                                                       : 4;
}

constexpr bool whole_lanes(row_shape shape) {
    return shape == row_shape::packed_pair || shape == row_shape::lanes4 ||
           shape == row_shape::lanes8 || shape == row_shape::lanes16 || shape == row_shape::pair8 ||
           spread(shape);
}

// Sample frames of one lane per load.
constexpr uint32_t frames_per_window(row_shape shape) {
    return whole_lanes(shape)                    ? 16 / lanes_stride(shape)
           : shape == row_shape::four_per_window ? 4
           : shape == row_shape::two_per_window  ? 2
                                                 : 1;
}

// The sample frame (0 to 7, from the row's first) whose word lands in each
// lane: word d of the lane comes from load d / per_window, frame
// d % per_window of the lane. The windows of the second lane start four
// frames on; a 32-byte load's second lane per_window frames on.
constexpr uint32_t frame_of_lane(row_shape shape, uint32_t lane) {
    const uint32_t per = frames_per_window(shape);
    const uint32_t d = lane % 4;
    const uint32_t second = lane / 4;
    return whole_lanes(shape) ? (d / per) * 2 * per + second * per + d % per : lane;
}

// The orders in which a row's loads put its sample frames in the lanes: one
// for each distinct frame_of_lane.
enum lane_order : uint8_t { ORDER_PLAIN, ORDER_LANES8, ORDER_LANES16, LANE_ORDERS };

constexpr lane_order order_of(row_shape shape) {
    return whole_lanes(shape) && lanes_stride(shape) == 8    ? ORDER_LANES8
           : whole_lanes(shape) && lanes_stride(shape) == 16 ? ORDER_LANES16
                                                             : ORDER_PLAIN;
}
constexpr row_shape shape_of(lane_order order) {
    return order == ORDER_LANES8    ? row_shape::lanes8
           : order == ORDER_LANES16 ? row_shape::lanes16
                                    : row_shape::four_per_window;
}

// The sample frame of each lane for each order, as a vector.
struct lane_frames {
    alignas(32) int32_t at[LANES];
};
constexpr lane_frames make_lane_frames(lane_order order) {
    lane_frames t{};
    for (uint32_t lane = 0; lane < LANES; ++lane) {
        t.at[lane] = static_cast<int32_t>(frame_of_lane(shape_of(order), lane));
    }
    return t;
}
constexpr lane_frames LANE_FRAMES[LANE_ORDERS] = {
    make_lane_frames(ORDER_PLAIN), make_lane_frames(ORDER_LANES8), make_lane_frames(ORDER_LANES16)};

struct row_reader {
    const uint8_t *base;  // the lower slot's sample in sample frame 0
    uint32_t stride;
    int32_t count;        // sample frames with samples; 0 when no slot is set
    int32_t fast_last;    // last first-frame of a row read directly, all lanes valid
    int32_t window_last;  // last first-frame of a row whose loads stay in bounds
    const uint8_t *end;   // one past the last byte of the samples read
    row_shape shape;
    __m256i pick;     // byte shuffle: the two samples of each frame of a lane into its word
    __m256i lane_of;  // frame_of_lane for each lane
};

// A slot's sample as a byte offset from the window base, or -1 when unset.
DVMUX_AVX2 row_reader make_reader(const uint8_t *low, const uint8_t *high, const audio_job &job) {
    row_reader r{};
    r.stride = job.stride;
    const uint8_t *base = low == nullptr ? high : high == nullptr || low < high ? low : high;
    if (base == nullptr || job.count == 0) {
        r.count = 0;
        r.fast_last = -1;
        r.window_last = -1;
        r.shape = row_shape::one_per_window;
        return r;
    }
    r.base = base;
    r.count = static_cast<int32_t>(job.count);
    const int low_at = low == nullptr ? -1 : static_cast<int>(low - base);
    const int high_at = high == nullptr ? -1 : static_cast<int>(high - base);
    const int top = low_at > high_at ? low_at : high_at;
    const uint32_t span = static_cast<uint32_t>(top) + 2;  // bytes of a frame read, at most 16
    const uint32_t s = job.stride;
    const bool pair = low_at == 0 && high_at == 2;
    r.shape = s == 4 && pair        ? row_shape::packed_pair
              : s == 8 && pair      ? row_shape::pair8
              : s == 16 && pair     ? row_shape::spread16
              : s == 4 && span <= 4 ? row_shape::lanes4
              : s == 8 && span <= 8 ? row_shape::lanes8
              : s == 16             ? row_shape::lanes16
              : 3 * s + span <= 16  ? row_shape::four_per_window
              : s + span <= 16      ? row_shape::two_per_window
                                    : row_shape::one_per_window;
    const uint32_t per_window = frames_per_window(r.shape);

    // Word i of each lane: the low sample then the high sample of frame i of
    // the lane, for the lane's frames; bytes with bit 7 set read as zero
    // (an unset slot, a word past the lane's frames). Byte b of a lane is
    // byte b % 2 of slot (b / 2) % 2 in frame b / 4: i s from a byte table,
    // plus the slot's place in the frame.
    const __m256i word_of_byte = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 0,
                                                  0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m256i starts = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(s * 0x03020100U)),
                                               word_of_byte);  // 3 s <= 48
    const auto slot_bytes = [](int at) {
        return at < 0 ? 0x8080U : static_cast<uint32_t>(at) | static_cast<uint32_t>(at + 1) << 8;
    };
    const __m256i within =
        _mm256_set1_epi32(static_cast<int>(slot_bytes(low_at) | slot_bytes(high_at) << 16));
    const __m256i unused = _mm256_cmpgt_epi8(
        word_of_byte, _mm256_set1_epi8(static_cast<char>(static_cast<int>(per_window) - 1)));
    r.pick = _mm256_or_si256(_mm256_add_epi8(starts, within), unused);
    r.lane_of =
        _mm256_load_si256(reinterpret_cast<const __m256i *>(LANE_FRAMES[order_of(r.shape)].at));

    // The bytes this half may read end with the later slot's sample in the
    // last sample frame.
    const std::size_t last = std::size_t{job.count - 1} * s;
    r.end = base + last + static_cast<std::size_t>(top) + 2;
    // A row from frame f loads 16 bytes from frame f + 8 - per_window on, or
    // (spread) ends with the word of frame f + 7.
    const int64_t reach = spread(r.shape) ? int64_t{7} * s + span : 16;
    const auto room = static_cast<int64_t>(r.end - base) - reach;
    const int64_t window_last = (room < 0 ? -1 : room / static_cast<int64_t>(s)) -
                                (spread(r.shape) ? 0 : static_cast<int64_t>(LANES - per_window));
    r.window_last = static_cast<int32_t>(window_last < -1 ? -1 : window_last);
    const int32_t all_valid = r.count - static_cast<int32_t>(LANES);
    r.fast_last = r.window_last < all_valid ? r.window_last : all_valid;
    return r;
}

DVMUX_AVX2_STEP __m256i load_lanes(const uint8_t *low, const uint8_t *high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(high)), 1);
}

// The words of frames 0 to 7 from p (lanes in frame_of_lane order): the
// loads of a row, each picked, then joined by unpacks.
template <row_shape SHAPE>
DVMUX_AVX2_STEP __m256i read_row(const row_reader &r, const uint8_t *p) {
    const std::size_t s = r.stride;
    if constexpr (SHAPE == row_shape::packed_pair) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    } else if constexpr (SHAPE == row_shape::pair8) {
        // Words 0 and 2 of each lane of both loads: frames 0, 1, 4, 5 in the
        // low lane, 2, 3, 6, 7 in the high one.
        const auto *v = reinterpret_cast<const __m256i *>(p);
        return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(_mm256_loadu_si256(v)),
                                                     _mm256_castsi256_ps(_mm256_loadu_si256(v + 1)),
                                                     _MM_SHUFFLE(2, 0, 2, 0)));
    } else if constexpr (spread(SHAPE)) {
        // Word j of each lane from load j: the frame of lane word j at
        // 4 j bytes into it.
        __m256i w[4];
#pragma GCC unroll 4
        for (uint32_t j = 0; j < 4; ++j) {
            const std::size_t at = std::size_t{frame_of_lane(SHAPE, j)} * s - 4 * j;
            w[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + at));
        }
        const __m256i w01 = _mm256_blend_epi32(w[0], w[1], 0x22);
        const __m256i w23 = _mm256_blend_epi32(w[2], w[3], 0x88);
        return _mm256_blend_epi32(w01, w23, 0xCC);
    } else if constexpr (SHAPE == row_shape::lanes4) {
        return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
                                   r.pick);
    } else if constexpr (SHAPE == row_shape::four_per_window) {
        return _mm256_shuffle_epi8(load_lanes(p, p + 4 * s), r.pick);
    } else if constexpr (SHAPE == row_shape::lanes8 || SHAPE == row_shape::two_per_window) {
        __m256i w[2];
#pragma GCC unroll 2
        for (std::size_t i = 0; i < 2; ++i) {
            const __m256i v =
                SHAPE == row_shape::lanes8
                    ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i))
                    : load_lanes(p + 2 * i * s, p + (2 * i + 4) * s);
            w[i] = _mm256_shuffle_epi8(v, r.pick);
        }
        return _mm256_unpacklo_epi64(w[0], w[1]);
    } else {
        __m256i w[4];
#pragma GCC unroll 4
        for (std::size_t i = 0; i < 4; ++i) {
            const __m256i v =
                SHAPE == row_shape::lanes16
                    ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * i))
                    : load_lanes(p + i * s, p + (i + 4) * s);
            w[i] = _mm256_shuffle_epi8(v, r.pick);
        }
        return _mm256_unpacklo_epi64(_mm256_unpacklo_epi32(w[0], w[1]),
                                     _mm256_unpacklo_epi32(w[2], w[3]));
    }
}

DVMUX_AVX2_STEP __m256i masked_load(const uint8_t *at, __m256i mask) {
    return _mm256_maskload_epi32(reinterpret_cast<const int *>(at), mask);
}

// A row of side-by-side pairs (the words alone) whose last frames lie past
// the count: masked loads read the words of the first n frames and nothing
// else, the rest reads as zeros.
template <row_shape SHAPE>
DVMUX_AVX2_STEP __m256i read_row_masked(int32_t n, const uint8_t *p) {
    const __m256i left = _mm256_set1_epi32(n);
    if constexpr (SHAPE == row_shape::packed_pair) {
        return masked_load(p, _mm256_cmpgt_epi32(left, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    } else if constexpr (SHAPE == row_shape::pair8) {
        // Words 0 and 2 of each lane of the two loads, as read_row.
        const __m256i words = _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
        const __m256i frames = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
        const __m256i four = _mm256_set1_epi32(4);
        const __m256i a = masked_load(p, _mm256_and_si256(_mm256_cmpgt_epi32(left, frames), words));
        const __m256i b = masked_load(
            p + 32,
            _mm256_and_si256(_mm256_cmpgt_epi32(left, _mm256_add_epi32(frames, four)), words));
        return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b),
                                                     _MM_SHUFFLE(2, 0, 2, 0)));
    } else {
        // Load j gives lane word j (and j + 4) only: the others are zeros,
        // and the four loads are ORed.
        const __m256i frame = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m256i valid = _mm256_cmpgt_epi32(left, frame);
        __m256i v = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (uint32_t j = 0; j < 4; ++j) {
            const __m256i word = _mm256_cmpeq_epi32(_mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3),
                                                    _mm256_set1_epi32(static_cast<int>(j)));
            const std::size_t at = std::size_t{frame_of_lane(SHAPE, j)} * 16 - 4 * j;
            v = _mm256_or_si256(v, masked_load(p + at, _mm256_and_si256(valid, word)));
        }
        return v;
    }
}

// The words of the row that starts at sample frame f: zero past the count,
// -32768 raised to -32767 in both halves.
template <row_shape SHAPE>
DVMUX_AVX2 inline __m256i load_row(const row_reader &r, int32_t f) {
    if (f >= r.count) {
        return _mm256_setzero_si256();
    }
    const __m256i floor = _mm256_set1_epi16(-32767);
    const uint8_t *p = r.base + std::size_t{static_cast<uint32_t>(f)} * r.stride;
    if (f <= r.fast_last) {
        return _mm256_max_epi16(read_row<SHAPE>(r, p), floor);
    }
    if constexpr (SHAPE == row_shape::packed_pair || SHAPE == row_shape::pair8 ||
                  SHAPE == row_shape::spread16) {
        return _mm256_max_epi16(read_row_masked<SHAPE>(r.count - f, p), floor);
    }
    __m256i v;
    if (f <= r.window_last) {
        v = read_row<SHAPE>(r, p);
    } else {
        alignas(32) uint8_t scratch[LANES * 16] = {};
        std::memcpy(scratch, p, static_cast<std::size_t>(r.end - p));
        v = read_row<SHAPE>(r, scratch);
    }
    const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(r.count - f), r.lane_of);
    return _mm256_max_epi16(_mm256_and_si256(v, valid), floor);
}

// The first two stages of the transpose of four rows: u[m] holds rows 0-3
// of the columns in lanes m (low 128 bits) and m + 4 (high 128 bits).
DVMUX_AVX2_STEP void transpose_4x4(const __m256i r[4], __m256i u[4]) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    u[0] = _mm256_unpacklo_epi64(t0, t2);
    u[1] = _mm256_unpackhi_epi64(t0, t2);
    u[2] = _mm256_unpacklo_epi64(t1, t3);
    u[3] = _mm256_unpackhi_epi64(t1, t3);
}

// Rows k0 to k0 + ROWS - 1 of the columns c0 to c0 + 7. When the last of
// them is read directly, so are all of them: no row needs a check.
template <row_shape SHAPE, uint32_t ROWS>
DVMUX_AVX2_STEP void load_rows(const row_reader &r, uint32_t P, uint32_t k0, uint32_t c0,
                               __m256i row[ROWS]) {
    const auto first = static_cast<int32_t>(P * k0 + c0);
    const auto last = static_cast<int32_t>(P * (k0 + ROWS - 1) + c0);
    if (last <= r.fast_last) {
        const __m256i floor = _mm256_set1_epi16(-32767);
        const uint8_t *p = r.base + std::size_t{static_cast<uint32_t>(first)} * r.stride;
        const std::size_t step = std::size_t{P} * r.stride;
#pragma GCC unroll 8
        for (uint32_t l = 0; l < ROWS; ++l) {
            row[l] = _mm256_max_epi16(read_row<SHAPE>(r, p + l * step), floor);
        }
    } else {
#pragma GCC unroll 8
        for (uint32_t l = 0; l < ROWS; ++l) {
            row[l] = load_row<SHAPE>(r, first + static_cast<int32_t>(P * l));
        }
    }
}

// Rows k0 to k0 + 7 of the columns c0 to c0 + 7 through the first two
// stages of the 8 x 8 transpose: u[m] holds rows 0-3 of the columns in
// lanes m and m + 4, u[m + 4] rows 4-7 of the same columns.
template <row_shape SHAPE>
DVMUX_AVX2_STEP void load_tile(const row_reader &r, uint32_t P, uint32_t k0, uint32_t c0,
                               __m256i u[8]) {
    __m256i row[8];
    load_rows<SHAPE, 8>(r, P, k0, c0, row);
    transpose_4x4(row, u);
    transpose_4x4(row + 4, u + 4);
}

// 16-bit: per 128-bit lane, the four low samples most significant byte
// first, then the four high samples.
DVMUX_AVX2_STEP __m256i split_halves16(__m256i u) {
    const __m256i order = _mm256_setr_epi8(1, 0, 5, 4, 9, 8, 13, 12, 3, 2, 7, 6, 11, 10, 15, 14, 1,
                                           0, 5, 4, 9, 8, 13, 12, 3, 2, 7, 6, 11, 10, 15, 14);
    return _mm256_shuffle_epi8(u, order);
}

// The low (lane 0) or high (lane 1) 128 bits.
DVMUX_AVX2_STEP __m128i lane_half(__m256i v, uint32_t lane) {
    return lane == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1);
}

struct block_out {
    uint8_t *channel_block;
    const uint32_t *offsets;  // data byte 0 of each column's block in the first half
    std::size_t second_half;  // bytes from a block of the first half to its twin
    uint32_t positions;       // P
};

// The heads of a tile's blocks. After the first two transpose stages the
// 128-bit lanes of u[m] carry the columns of 32-bit lanes m and m + 4
// (c0 + frame_of_lane); for each, the 64-bit lanes 2 i and 2 i + 1 of an
// entry here are the heads of its blocks in the first and second half: the
// Dseq and DBN bits, and all-ones masks for the blocks that carry the source
// pack or the source control pack (every other block carries no pack).
struct head_lanes {
    alignas(32) uint64_t bits[4];
    alignas(32) uint64_t source[4];
    alignas(32) uint64_t control[4];
};

constexpr uint32_t MAX_TILES = (SYSTEM_625_50.positions + LANES - 1) / LANES;

struct head_lane_table {
    head_lanes at[LANE_ORDERS][MAX_TILES][4];  // [order][c0 / 8][m]
};

// Entry e's heads of both halves' blocks that carry column c in 128-bit
// lane `lane`.
constexpr void set_head_lanes(head_lanes &e, uint32_t lane, uint8_t dsf, uint32_t c) {
    const system_facts &s = system_of(dsf);
    const uint32_t block = blocks_of_columns(dsf)[c];
    for (uint32_t h = 0; h < 2; ++h) {
        const uint32_t i = 2 * lane + h;
        const uint32_t q = block / AUDIO_BLOCKS_PER_SEQUENCE + h * s.half_sequences;
        const uint32_t b = block % AUDIO_BLOCKS_PER_SEQUENCE;
        e.bits[i] = block_head_bits(q, b);
        e.source[i] = block_head_pack(q, b) == PACK_SOURCE ? ~uint64_t{0} : 0;
        e.control[i] = block_head_pack(q, b) == PACK_CONTROL ? ~uint64_t{0} : 0;
    }
}

constexpr head_lane_table make_head_lanes(uint8_t dsf) {
    head_lane_table t{};
    for (uint32_t order = 0; order < LANE_ORDERS; ++order) {
        for (uint32_t tile = 0; tile < MAX_TILES; ++tile) {
            for (uint32_t lane = 0; lane < LANES; ++lane) {
                const uint32_t c =
                    tile * LANES + frame_of_lane(shape_of(static_cast<lane_order>(order)), lane);
                if (c < system_of(dsf).positions) {
                    set_head_lanes(t.at[order][tile][lane % 4], lane / 4, dsf, c);
                }
            }
        }
    }
    return t;
}

constexpr head_lane_table HEAD_LANES[2] = {make_head_lanes(0), make_head_lanes(1)};

// A row of 16 sample frames of one slot as 16-bit samples, read at a stride
// S of 2, 4, 8 or 16 (stride_index 0 to 3): 16-bit word w of 128-bit lane L
// holds the sample of frame frame16(S, L, w). Back to back (S = 2) one
// 32-byte load keeps them in order; at the larger strides load k of the S / 2
// loads of a row gives the words w with w % (S / 2) = k (spread_slot).
constexpr uint32_t STRIDES16 = 4;
constexpr uint32_t stride_index(uint32_t S) { return S == 2 ? 0 : S == 4 ? 1 : S == 8 ? 2 : 3; }
constexpr uint32_t stride_of_index(uint32_t i) { return 2u << i; }

constexpr uint32_t frame16(uint32_t S, uint32_t lane, uint32_t w) {
    return S == 2 ? 8 * lane + w : (32 / S) * (w % (S / 2)) + (16 / S) * lane + w / (S / 2);
}

// The heads of the one-slot writer's tiles of 16 columns: after the 16-bit
// transpose, 128-bit lane L of column vector j carries column
// 16 t + frame16(S, L, j) of tile t.
constexpr uint32_t TILES16 = (SYSTEM_625_50.positions + 15) / 16;
struct head_table16 {
    head_lanes at[STRIDES16][TILES16][8];
};
constexpr head_table16 make_head_lanes16(uint8_t dsf) {
    head_table16 t{};
    for (uint32_t order = 0; order < STRIDES16; ++order) {
        for (uint32_t tile = 0; tile < TILES16; ++tile) {
            for (uint32_t j = 0; j < 8; ++j) {
                for (uint32_t lane = 0; lane < 2; ++lane) {
                    const uint32_t c = 16 * tile + frame16(stride_of_index(order), lane, j);
                    if (c < system_of(dsf).positions) {
                        set_head_lanes(t.at[order][tile][j], lane, dsf, c);
                    }
                }
            }
        }
    }
    return t;
}
constexpr head_table16 HEAD_LANES16[2] = {make_head_lanes16(0), make_head_lanes16(1)};

// The head words of one call for each pack, both halves in every 128-bit
// lane: [first half, second half].
struct head_vectors {
    __m256i none;
    __m256i source;
    __m256i control;
};

DVMUX_AVX2_STEP __m256i both_halves(const head_words &w, head_pack pack) {
    return _mm256_setr_epi64x(
        static_cast<long long>(w[0][pack]), static_cast<long long>(w[1][pack]),
        static_cast<long long>(w[0][pack]), static_cast<long long>(w[1][pack]));
}

DVMUX_AVX2_STEP head_vectors make_head_vectors(const head_words &w) {
    return {both_halves(w, PACK_NONE), both_halves(w, PACK_SOURCE), both_halves(w, PACK_CONTROL)};
}

DVMUX_AVX2_STEP __m256i lanes_at(const uint64_t *p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
}

DVMUX_AVX2_STEP __m256i heads_of(const head_lanes &e, const head_vectors &v) {
    const __m256i word = _mm256_blendv_epi8(
        _mm256_blendv_epi8(v.none, v.source, lanes_at(e.source)), v.control, lanes_at(e.control));
    return _mm256_or_si256(word, lanes_at(e.bits));
}

// The blocks of one tile of columns c0 to c0 + 7: data byte 0 of the block
// of the first and of the second half that carries column c0 + f is
// first + offset[f] and second + offset[f]; only the first `columns` exist
// (fewer in the last tile).
struct tile_blocks {
    uint8_t *first;
    uint8_t *second;
    const uint32_t *offset;
    uint32_t columns;
};

// The 128-bit lanes of a and b (the columns of 32-bit lanes m and m + 4) at
// byte `at` from data byte 0 of the blocks of the first and the second half
// that carry them; nothing for columns past the last.
template <row_shape SHAPE, bool FULL>
DVMUX_AVX2_STEP void store_lanes(const tile_blocks &t, uint32_t m, std::ptrdiff_t at, __m256i a,
                                 __m256i b) {
#pragma GCC unroll 2
    for (uint32_t lane = 0; lane < 2; ++lane) {
        const uint32_t f = frame_of_lane(SHAPE, m + 4 * lane);
        if (FULL || f < t.columns) {
            const std::size_t to = t.offset[f];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(t.first + to + at), lane_half(a, lane));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(t.second + to + at), lane_half(b, lane));
        }
    }
}

// 16-bit samples of both halves: rows 0 to 35 of the columns c0 to c0 + 7.
// Each block is five 16-byte stores: its head (when HEADS) with rows 0-3,
// then rows 4-11, 12-19, 20-27 and 28-35. Columns past the last write
// nowhere: their rows are the next row's first frames, loaded only to fill
// the vector.
template <row_shape SHAPE, bool HEADS, bool FULL>
DVMUX_AVX2_STEP void tile16(const row_reader &r, const tile_blocks &t, uint32_t P,
                            const head_lanes *heads, const head_vectors &words, uint32_t c0) {
    {
        __m256i row[4];
        __m256i u[4];
        load_rows<SHAPE, 4>(r, P, 0, c0, row);
        transpose_4x4(row, u);
#pragma GCC unroll 4
        for (uint32_t m = 0; m < 4; ++m) {
            // Per 128-bit lane: the first half's rows 0-3, then the second's.
            const __m256i x = split_halves16(u[m]);
            if constexpr (HEADS) {
                const __m256i head = heads_of(heads[m], words);
                const __m256i first = _mm256_unpacklo_epi64(head, x);
                const __m256i second = _mm256_unpackhi_epi64(head, x);
                store_lanes<SHAPE, FULL>(t, m, -std::ptrdiff_t{AUDIO_DATA_OFFSET}, first, second);
            } else {
#pragma GCC unroll 2
                for (uint32_t lane = 0; lane < 2; ++lane) {
                    const uint32_t f = frame_of_lane(SHAPE, m + 4 * lane);
                    if (FULL || f < t.columns) {
                        const __m128i v = lane_half(x, lane);
                        _mm_storel_epi64(reinterpret_cast<__m128i *>(t.first + t.offset[f]), v);
                        _mm_storeh_pd(reinterpret_cast<double *>(t.second + t.offset[f]),
                                      _mm_castsi128_pd(v));
                    }
                }
            }
        }
    }
    for (uint32_t g = 0; g < 4; ++g) {
        __m256i u[8];
        load_tile<SHAPE>(r, P, 4 + 8 * g, c0, u);
#pragma GCC unroll 4
        for (uint32_t m = 0; m < 4; ++m) {
            const __m256i x = split_halves16(u[m]);
            const __m256i y = split_halves16(u[m + 4]);
            const __m256i first = _mm256_unpacklo_epi64(x, y);
            const __m256i second = _mm256_unpackhi_epi64(x, y);
            store_lanes<SHAPE, FULL>(t, m, 8 + 16 * std::ptrdiff_t{g}, first, second);
        }
    }
}

// 12-bit pairs: X in the low half of each word, Y in the high half. Three
// bytes per pair (X bits 11-4, Y bits 11-4, X bits 3-0 above Y bits 3-0),
// the 12 bytes of a lane's four words at the start of the lane.
DVMUX_AVX2_STEP __m256i pairs12(__m256i w) {
    // Each half rotated right by 4: X bits 11-4 in byte 0, X bits 3-0 at the
    // top of byte 1; Y likewise in bytes 2 and 3. Y bits 3-0 join byte 1.
    const __m256i rotated = _mm256_or_si256(_mm256_srli_epi16(w, 4), _mm256_slli_epi16(w, 12));
    const __m256i t =
        _mm256_or_si256(_mm256_and_si256(rotated, _mm256_set1_epi32(0x00FFF0FF)),
                        _mm256_and_si256(_mm256_srli_epi32(w, 8), _mm256_set1_epi32(0x00000F00)));
    const __m256i order = _mm256_setr_epi8(0, 2, 1, 4, 6, 5, 8, 10, 9, 12, 14, 13, -1, -1, -1, -1,
                                           0, 2, 1, 4, 6, 5, 8, 10, 9, 12, 14, 13, -1, -1, -1, -1);
    return _mm256_shuffle_epi8(t, order);
}

// 12-bit pairs of one half: rows 0 to 23 of the columns c0 to c0 + 7.
template <row_shape SHAPE>
DVMUX_AVX2 void tile12(const row_reader &r, uint8_t *const out[LANES], uint32_t P, uint32_t c0) {
    for (uint32_t g = 0; g < 3; ++g) {
        __m256i u[8];
        load_tile<SHAPE>(r, P, 8 * g, c0, u);
#pragma GCC unroll 4
        for (uint32_t m = 0; m < 4; ++m) {
            // Rows 0-3 of columns m and m + 4 in the lanes of u[m], rows 4-7
            // in those of u[m + 4]: 12 bytes each.
            const __m256i top = pairs12(u[m]);
            const __m256i bottom = pairs12(u[m + 4]);
#pragma GCC unroll 2
            for (uint32_t lane = 0; lane < 2; ++lane) {
                uint8_t *block = out[m + 4 * lane];
                if (block == nullptr) {
                    continue;
                }
                const __m128i a = lane_half(top, lane);
                const __m128i b = lane_half(bottom, lane);
                // 16-byte stores of 12 bytes each: the 4 bytes past them are
                // written again by the next store, except at the end of the
                // block, where the last 12 bytes go as 8 and 4.
                uint8_t *at = block + 24 * g;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(at), a);
                if (g < 2) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(at + 12), b);
                } else {
                    _mm_storel_epi64(reinterpret_cast<__m128i *>(at + 12), b);
                    const int last = _mm_extract_epi32(b, 2);
                    std::memcpy(at + 20, &last, 4);
                }
            }
        }
    }
}

// The reader and the blocks are copied in: the compiler need not reload
// them after each store to the frame.
template <row_shape SHAPE, bool HEADS>
DVMUX_AVX2 void columns16(const row_reader &reader, const block_out &out, const audio_job &job) {
    const row_reader r = reader;
    const block_out o = out;
    const head_lanes(*heads)[4] = HEAD_LANES[job.dsf != 0 ? 1 : 0].at[order_of(SHAPE)];
    head_vectors words{};
    if constexpr (HEADS) {
        words = make_head_vectors(*job.heads);
    }
    const uint32_t P = o.positions;
    tile_blocks t{o.channel_block, o.channel_block + o.second_half, o.offsets, LANES};
    uint32_t c0 = 0;
    for (; c0 + LANES <= P; c0 += LANES) {
        t.offset = o.offsets + c0;
        tile16<SHAPE, HEADS, true>(r, t, P, heads[c0 / LANES], words, c0);
    }
    if (c0 < P) {
        t.offset = o.offsets + c0;
        t.columns = P - c0;
        tile16<SHAPE, HEADS, false>(r, t, P, heads[c0 / LANES], words, c0);
    }
}

// A half with no slot set, or no samples: zeros in its blocks' data bytes.
DVMUX_AVX2 void silent_half(const block_out &out, uint32_t half) {
    const block_out o = out;
    const __m256i zero = _mm256_setzero_si256();
    uint8_t *const first = o.channel_block + half * o.second_half;
    for (uint32_t c = 0; c < o.positions; ++c) {
        uint8_t *block = first + o.offsets[c];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(block), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + 32), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(block + 64), _mm256_castsi256_si128(zero));
    }
}

template <row_shape SHAPE>
DVMUX_AVX2 void columns12(const row_reader &r, const block_out &o, uint32_t half) {
    for (uint32_t c0 = 0; c0 < o.positions; c0 += LANES) {
        uint8_t *out[LANES];
#pragma GCC unroll 8
        for (uint32_t lane = 0; lane < LANES; ++lane) {
            const uint32_t c = c0 + frame_of_lane(SHAPE, lane);
            out[lane] =
                c < o.positions ? o.channel_block + o.offsets[c] + half * o.second_half : nullptr;
        }
        tile12<SHAPE>(r, out, o.positions, c0);
    }
}

// The four DIF channels of a frame together (is_packed_frame): one 32-byte
// load holds two sample frames of all four DIF channels, 32-bit lane 4L + d
// the word of DIF channel d in frame L, so the first two transpose stages of
// the loads of a tile leave in u[d] DIF channel d's columns of both frames,
// one per 128-bit lane, with no shuffle or blend on the way in, and each
// row of the input is read once, not once per DIF channel.

// The heads of the blocks of columns c and c + 1 (c even) in 128-bit lanes
// 0 and 1 (see head_lanes).
struct frame_head_table {
    head_lanes at[(SYSTEM_625_50.positions + 1) / 2];  // [c / 2]
};
constexpr frame_head_table make_frame_head_lanes(uint8_t dsf) {
    frame_head_table t{};
    for (uint32_t c = 0; c < system_of(dsf).positions; ++c) {
        set_head_lanes(t.at[c / 2], c % 2, dsf, c);
    }
    return t;
}
constexpr frame_head_table FRAME_HEAD_LANES[2] = {make_frame_head_lanes(0),
                                                  make_frame_head_lanes(1)};

// ROWS rows of two sample frames, `step` bytes apart from `at` in the
// samples: -32768 as -32767, zeros past the samples' last byte (the
// frames are whole 16-byte units, so masked loads of 32-bit words stop
// exactly there).
template <uint32_t ROWS>
DVMUX_AVX2_STEP void load_frame_rows(const uint8_t *lo, std::size_t extent, std::size_t at,
                                     std::size_t step, __m256i row[ROWS]) {
    const __m256i floor = _mm256_set1_epi16(-32767);
    if (at + (ROWS - 1) * step + 32 <= extent) {
#pragma GCC unroll 8
        for (uint32_t l = 0; l < ROWS; ++l) {
            row[l] = _mm256_max_epi16(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lo + at + l * step)), floor);
        }
        return;
    }
    const __m256i byte_of_word = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
#pragma GCC unroll 8
    for (uint32_t l = 0; l < ROWS; ++l) {
        const std::size_t a = at + l * step;
        const std::size_t left = extent > a ? extent - a : 0;
        const __m256i mask = _mm256_cmpgt_epi32(
            _mm256_set1_epi32(static_cast<int>(left < 32 ? left : 32)), byte_of_word);
        row[l] = _mm256_max_epi16(masked_load(lo + a, mask), floor);
    }
}

DVMUX_AVX2 void audio_frame16(const audio_job *jobs) {
    const audio_job &job = jobs[0];
    const system_facts &s = system_of(job.dsf);
    const uint32_t *offsets = job.dsf != 0 ? OFFSETS_625_50.at : OFFSETS_525_60.at;
    const std::size_t second_half = std::size_t{s.half_sequences} * DIF_SEQUENCE_SIZE;
    const std::size_t next_channel = s.channel_block_size;
    const frame_head_table &heads = FRAME_HEAD_LANES[job.dsf != 0 ? 1 : 0];
    head_vectors words[MAX_DIF_CHANNELS];
#pragma GCC unroll 4
    for (uint32_t d = 0; d < MAX_DIF_CHANNELS; ++d) {
        words[d] = make_head_vectors(*jobs[d].heads);
    }
    const uint8_t *lo = job.half[0].first;
    uint8_t *const channel_block = job.channel_block;
    const std::size_t extent = std::size_t{job.count} * FRAME_STRIDE;
    const uint32_t P = s.positions;
    const std::size_t step = std::size_t{P} * FRAME_STRIDE;
    for (uint32_t c = 0; c < P; c += 2) {
        const std::size_t at = std::size_t{c} * FRAME_STRIDE;
        const bool pair = c + 1 < P;  // column c + 1 exists
        // The 128-bit lanes of a and b at byte `to` from data byte 0 of
        // DIF channel d's blocks of the first and second half that carry
        // columns c and c + 1.
        const auto store = [&](uint32_t d, std::ptrdiff_t to, __m256i a, __m256i b) DVMUX_AVX2 {
#pragma GCC unroll 2
            for (uint32_t lane = 0; lane < 2; ++lane) {
                if (lane == 0 || pair) {
                    uint8_t *block = channel_block + next_channel * d + offsets[c + lane] + to;
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(block), lane_half(a, lane));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(block + second_half),
                                     lane_half(b, lane));
                }
            }
        };
        {
            __m256i row[4];
            __m256i u[4];
            load_frame_rows<4>(lo, extent, at, step, row);
            transpose_4x4(row, u);
#pragma GCC unroll 4
            for (uint32_t d = 0; d < MAX_DIF_CHANNELS; ++d) {
                const __m256i x = split_halves16(u[d]);
                const __m256i head = heads_of(heads.at[c / 2], words[d]);
                store(d, -std::ptrdiff_t{AUDIO_DATA_OFFSET}, _mm256_unpacklo_epi64(head, x),
                      _mm256_unpackhi_epi64(head, x));
            }
        }
#pragma GCC unroll 1
        for (uint32_t g = 0; g < 4; ++g) {
            __m256i row[8];
            __m256i u[8];
            load_frame_rows<8>(lo, extent, at + (4 + 8 * g) * step, step, row);
            transpose_4x4(row, u);
            transpose_4x4(row + 4, u + 4);
#pragma GCC unroll 4
            for (uint32_t d = 0; d < MAX_DIF_CHANNELS; ++d) {
                const __m256i x = split_halves16(u[d]);
                const __m256i y = split_halves16(u[d + 4]);
                store(d, 8 + 16 * std::ptrdiff_t{g}, _mm256_unpacklo_epi64(x, y),
                      _mm256_unpackhi_epi64(x, y));
            }
        }
    }
}

// One slot of 16-bit samples in one half of the DIF channel, the other half
// silent: a row of 16 columns of the slot is 16 samples, and a transpose of
// 16-bit words puts eight rows of one column in each 128-bit lane, 16
// blocks per tile of 8 rows, half the work of transposing words whose
// other half is zero. The silent half's blocks are stored as zeros without
// reading anything for them.
DVMUX_AVX2_STEP __m256i swap_bytes16(__m256i v) {
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    return _mm256_shuffle_epi8(_mm256_max_epi16(v, _mm256_set1_epi16(-32767)), swap);
}

// The immediate of a word blend as a template argument: a constant the
// intrinsic takes in every build.
template <int MASK>
DVMUX_AVX2_STEP __m256i blend_words(__m256i a, __m256i b) {
    return _mm256_blend_epi16(a, b, MASK);
}

// A row of one slot at stride S: load k of the row (k = 0 to S / 2 - 1)
// starts 2 k bytes before the sample of frame F_k = (32 / S) k, so that
// 16-bit word w of each 128-bit lane with w % (S / 2) = k holds a sample,
// and word blends join the loads (no byte shuffle picks the samples); back
// to back (S = 2) that is one 32-byte load. Word w of lane L is frame
// F_k + (16 / S) L + w / (S / 2). A row's loads read from its first sample
// to the end of the sample of its last frame, nothing else.
template <uint32_t S>
struct spread_slot {
    static constexpr uint32_t LOADS = S / 2;
    static constexpr uint32_t stride = S;
    const uint8_t *slot;
    uint32_t count;

    // The words of load k: w % LOADS = k.
    static constexpr int blend_mask(uint32_t k) {
        int mask = 0;
        for (uint32_t w = 0; w < 8; ++w) {
            mask |= w % LOADS == k ? 1 << w : 0;
        }
        return mask;
    }

    // Load k starts (32 / S) k frames on, less 2 k bytes: 30 k bytes on.
    template <uint32_t... K>
    DVMUX_AVX2_STEP static __m256i read(const uint8_t *p, std::integer_sequence<uint32_t, K...>) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        ((v = blend_words<blend_mask(K + 1)>(
              v,
              _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 30 * std::size_t{K + 1})))),
         ...);
        return v;
    }

    DVMUX_AVX2_STEP static __m256i read(const uint8_t *p) {
        return read(p, std::make_integer_sequence<uint32_t, LOADS - 1>{});
    }

    DVMUX_AVX2_STEP __m256i row(uint32_t f) const {
        const uint8_t *p = slot + std::size_t{S} * f;
        if (f + 16 <= count) {
            return swap_bytes16(read(p));
        }
        if (f >= count) {
            return _mm256_setzero_si256();
        }
        // The last frames: the bytes up to the last sample, zeros after them.
        alignas(32) uint8_t scratch[16 * S] = {};
        std::memcpy(scratch, p, std::size_t{count - 1 - f} * S + 2);
        return swap_bytes16(read(scratch));
    }

    // When the last row lies whole before the count, so do all: no test per
    // row.
    template <uint32_t ROWS>
    DVMUX_AVX2_STEP void rows(uint32_t P, uint32_t k0, uint32_t c0, __m256i r[ROWS]) const {
        const uint32_t first = P * k0 + c0;
        if (first + P * (ROWS - 1) + 16 <= count) {
            const uint8_t *p = slot + std::size_t{S} * first;
            const std::size_t step = std::size_t{S} * P;
#pragma GCC unroll 8
            for (uint32_t l = 0; l < ROWS; ++l) {
                r[l] = swap_bytes16(read(p + l * step));
            }
        } else {
#pragma GCC unroll 8
            for (uint32_t l = 0; l < ROWS; ++l) {
                r[l] = row(first + P * l);
            }
        }
    }
};

// Rows k0 to k0 + ROWS - 1 (at most 8) of the tile from c0 in col[j]
// (128-bit lane L: column c0 + frame16(S, L, j)), zero after them.
template <typename SOURCE, uint32_t ROWS>
DVMUX_AVX2_STEP void tile16_one(const SOURCE &src, uint32_t P, uint32_t k0, uint32_t c0,
                                __m256i col[8]) {
    __m256i r[8];
    src.template rows<ROWS>(P, k0, c0, r);
#pragma GCC unroll 8
    for (uint32_t l = ROWS; l < 8; ++l) {
        r[l] = _mm256_setzero_si256();
    }
    __m256i q[8];  // q[4 * half + i]: columns 2i, 2i + 1 of rows 4 half to 4 half + 3
#pragma GCC unroll 2
    for (uint32_t half = 0; half < 2; ++half) {
        const __m256i *x = r + 4 * half;
        const __m256i lo01 = _mm256_unpacklo_epi16(x[0], x[1]);
        const __m256i hi01 = _mm256_unpackhi_epi16(x[0], x[1]);
        const __m256i lo23 = _mm256_unpacklo_epi16(x[2], x[3]);
        const __m256i hi23 = _mm256_unpackhi_epi16(x[2], x[3]);
        q[4 * half + 0] = _mm256_unpacklo_epi32(lo01, lo23);
        q[4 * half + 1] = _mm256_unpackhi_epi32(lo01, lo23);
        q[4 * half + 2] = _mm256_unpacklo_epi32(hi01, hi23);
        q[4 * half + 3] = _mm256_unpackhi_epi32(hi01, hi23);
    }
#pragma GCC unroll 4
    for (uint32_t i = 0; i < 4; ++i) {
        col[2 * i] = _mm256_unpacklo_epi64(q[i], q[4 + i]);
        col[2 * i + 1] = _mm256_unpackhi_epi64(q[i], q[4 + i]);
    }
}

// The sound half's blocks are five 16-byte stores: the head (when HEADS)
// with rows 0-3, then rows 4-11 to 28-35; the silent half's are the head
// with eight zero bytes, then 64 zero bytes.
// The blocks of the sound and the silent half (data byte 0 of the block of
// each column of the first half at offset[c] from sound or silent).
struct half_blocks {
    uint8_t *sound;
    uint8_t *silent;
    uint32_t half;  // of the sound
};

// One tile of 16 columns from c0; FULL: all 16 exist (no test per column),
// else only those below P. The offsets are read from c0 on, by constant
// index.
template <typename SOURCE, bool HEADS, bool FULL>
DVMUX_AVX2_STEP void tile16_half(const SOURCE &src, const half_blocks &b, const uint32_t *offset,
                                 uint32_t P, uint32_t c0, const head_lanes *heads,
                                 const head_vectors &words) {
    constexpr uint32_t S = SOURCE::stride;
    const __m256i zero = _mm256_setzero_si256();
    __m256i col[8];
    tile16_one<SOURCE, 4>(src, P, 0, c0, col);
#pragma GCC unroll 8
    for (uint32_t j = 0; j < 8; ++j) {
        // Rows 0-3 in the low 64 bits of each lane, zeros above them.
        __m256i first = col[j];
        __m256i quiet = zero;
        if constexpr (HEADS) {
            __m256i head = heads_of(heads[j], words);
            if (b.half != 0) {
                head = _mm256_shuffle_epi32(head, 0x4E);  // the sound half's head first
            }
            first = _mm256_unpacklo_epi64(head, col[j]);
            quiet = _mm256_unpackhi_epi64(head, zero);
        }
#pragma GCC unroll 2
        for (uint32_t lane = 0; lane < 2; ++lane) {
            const uint32_t f = frame16(S, lane, j);
            if (!FULL && c0 + f >= P) {
                continue;
            }
            const std::size_t at = offset[f];
            if constexpr (HEADS) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(b.sound + at - AUDIO_DATA_OFFSET),
                                 lane_half(first, lane));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(b.silent + at - AUDIO_DATA_OFFSET),
                                 lane_half(quiet, lane));
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i *>(b.sound + at), lane_half(first, lane));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(b.silent + at),
                                 _mm256_castsi256_si128(zero));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(b.silent + at + 8), zero);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(b.silent + at + 40), zero);
        }
    }
    for (uint32_t g = 0; g < 4; ++g) {
        tile16_one<SOURCE, 8>(src, P, 4 + 8 * g, c0, col);
#pragma GCC unroll 8
        for (uint32_t j = 0; j < 8; ++j) {
#pragma GCC unroll 2
            for (uint32_t lane = 0; lane < 2; ++lane) {
                const uint32_t f = frame16(S, lane, j);
                if (FULL || c0 + f < P) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(b.sound + offset[f] + 8 + 16 * g),
                                     lane_half(col[j], lane));
                }
            }
        }
    }
}

template <typename SOURCE, bool HEADS>
DVMUX_AVX2 void one_half16(const SOURCE &source, uint32_t half, const block_out &out,
                           const audio_job &job) {
    const SOURCE src = source;
    const block_out o = out;
    constexpr uint32_t S = SOURCE::stride;
    const uint32_t P = o.positions;
    const half_blocks b{o.channel_block + (half == 0 ? 0 : o.second_half),
                        o.channel_block + (half == 0 ? o.second_half : 0), half};
    const head_lanes(*heads)[8] = HEAD_LANES16[job.dsf != 0 ? 1 : 0].at[stride_index(S)];
    head_vectors words{};
    if constexpr (HEADS) {
        words = make_head_vectors(*job.heads);
    }
    uint32_t c0 = 0;
    for (; c0 + 16 <= P; c0 += 16) {
        tile16_half<SOURCE, HEADS, true>(src, b, o.offsets + c0, P, c0, heads[c0 / 16], words);
    }
    if (c0 < P) {
        tile16_half<SOURCE, HEADS, false>(src, b, o.offsets + c0, P, c0, heads[c0 / 16], words);
    }
}

// Calls f with the reader's shape as a template argument.
template <typename F>
DVMUX_AVX2 inline void with_shape(row_shape shape, F &&f) {
    const auto one = [&]<row_shape... SHAPES>() {
        static_cast<void>(
            ((shape == SHAPES ? (f.template operator()<SHAPES>(), true) : false) || ...));
    };
    one.template
    operator()<row_shape::four_per_window, row_shape::two_per_window, row_shape::one_per_window,
               row_shape::packed_pair, row_shape::lanes4, row_shape::lanes8, row_shape::lanes16,
               row_shape::pair8, row_shape::spread16>();
}

// Eight 12-bit codes from eight samples sign-extended to 32 bits: segment m
// (0 to 6) is the bit length of the magnitude (x, or ~x when negative, at
// least 256) less 9, read from the exponent of its conversion to float; the
// code is ((x - sign) >> m) + (256 m ^ sign), at least -2047 (the scalar form
// in nonlinear12.cpp, lane by lane).
DVMUX_AVX2 inline __m256i codes12(__m256i x) {
    const __m256i sign = _mm256_srai_epi32(x, 31);
    const __m256i magnitude = _mm256_or_si256(_mm256_xor_si256(x, sign), _mm256_set1_epi32(0x100));
    // The float of a magnitude 2^e .. 2^(e+1) - 1 has biased exponent e + 127.
    const __m256i exponent =
        _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(magnitude)), 23);
    const __m256i m = _mm256_sub_epi32(exponent, _mm256_set1_epi32(127 + 8));
    const __m256i shifted = _mm256_srav_epi32(_mm256_sub_epi32(x, sign), m);
    const __m256i y = _mm256_add_epi32(shifted, _mm256_xor_si256(_mm256_slli_epi32(m, 8), sign));
    return _mm256_max_epi32(y, _mm256_set1_epi32(-2047));
}

// Eight 16-bit samples to their codes.
DVMUX_AVX2 inline __m128i codes12_of8(__m128i v) {
    const __m256i c = codes12(_mm256_cvtepi16_epi32(v));
    return _mm_packs_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
}

DVMUX_AVX2 void convert_run(uint8_t *samples, uint32_t words) {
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
    if (i + 8 <= words) {
        uint8_t *p = samples + 2 * std::size_t{i};
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                         codes12_of8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
        i += 8;
    }
    convert12_portable(samples + 2 * std::size_t{i}, 1, 0, words - i);
}

// Groups of WORDS (1 to 4) words, `stride` bytes apart: eight words from
// 8 / WORDS groups (two groups of three) per step, each group read and
// written with loads and stores of exactly its bytes.
template <uint32_t WORDS>
DVMUX_AVX2 void convert_groups(uint8_t *first, uint32_t groups, std::size_t stride) {
    constexpr uint32_t PER_STEP = WORDS == 3 ? 2 : 8 / WORDS;
    constexpr uint32_t SLOT = WORDS == 3 ? 4 : WORDS;  // words of the vector per group
    uint32_t g = 0;
    for (; g + PER_STEP <= groups; g += PER_STEP) {
        uint8_t *p = first + g * stride;
        uint64_t part[2] = {0, 0};
#pragma GCC unroll 8
        for (uint32_t i = 0; i < PER_STEP; ++i) {
            uint64_t v = 0;
            std::memcpy(&v, p + i * stride, 2 * WORDS);
            part[i * SLOT / 4] |= v << (16 * ((i * SLOT) % 4));
        }
        const __m128i codes = codes12_of8(
            _mm_set_epi64x(static_cast<long long>(part[1]), static_cast<long long>(part[0])));
        const uint64_t out[2] = {static_cast<uint64_t>(_mm_cvtsi128_si64(codes)),
                                 static_cast<uint64_t>(_mm_extract_epi64(codes, 1))};
#pragma GCC unroll 8
        for (uint32_t i = 0; i < PER_STEP; ++i) {
            const uint64_t v = out[i * SLOT / 4] >> (16 * ((i * SLOT) % 4));
            std::memcpy(p + i * stride, &v, 2 * WORDS);
        }
    }
    for (; g < groups; ++g) {
        convert12_portable(first + g * stride, 1, 0, WORDS);
    }
}

}  // namespace

DVMUX_AVX2 void convert12_avx2(uint8_t *first, uint32_t groups, uint32_t stride, uint32_t words) {
    switch (groups > 1 ? words : 0) {
        case 1:
            convert_groups<1>(first, groups, stride);
            return;
        case 2:
            convert_groups<2>(first, groups, stride);
            return;
        case 3:
            convert_groups<3>(first, groups, stride);
            return;
        case 4:
            convert_groups<4>(first, groups, stride);
            return;
        default:
            for (uint32_t g = 0; g < groups; ++g) {
                convert_run(first + std::size_t{g} * stride, words);
            }
    }
}

DVMUX_AVX2 void audio_data_avx2(const audio_job &job) {
    const system_facts &s = system_of(job.dsf);
    const block_out o{job.channel_block, job.dsf != 0 ? OFFSETS_625_50.at : OFFSETS_525_60.at,
                      std::size_t{s.half_sequences} * DIF_SEQUENCE_SIZE, s.positions};
    if (job.nonlinear12) {
        if (job.heads != nullptr) {
            store_block_heads(job.channel_block, job.dsf, *job.heads);
        }
        for (uint32_t h = 0; h < 2; ++h) {
            const row_reader r = make_reader(job.half[h].first, job.half[h].second, job);
            if (r.count == 0) {
                silent_half(o, h);
            } else {
                with_shape(r.shape, [&]<row_shape SHAPE>() { columns12<SHAPE>(r, o, h); });
            }
        }
        return;
    }
    const uint8_t *first = job.half[0].first;
    const uint8_t *second = job.half[1].first;
    if ((first == nullptr) != (second == nullptr)) {
        const uint8_t *slot = first != nullptr ? first : second;
        const uint32_t half = first != nullptr ? 0 : 1;
        const auto write = [&](const auto &source) {
            if (job.heads != nullptr) {
                one_half16<std::decay_t<decltype(source)>, true>(source, half, o, job);
            } else {
                one_half16<std::decay_t<decltype(source)>, false>(source, half, o, job);
            }
        };
        switch (job.stride) {
            case 2:
                write(spread_slot<2>{slot, job.count});
                return;
            case 4:
                write(spread_slot<4>{slot, job.count});
                return;
            case 8:
                write(spread_slot<8>{slot, job.count});
                return;
            case 16:
                write(spread_slot<16>{slot, job.count});
                return;
            default:
                break;
        }
    }
    const row_reader r = make_reader(first, second, job);
    if (job.heads != nullptr) {
        with_shape(r.shape, [&]<row_shape SHAPE>() { columns16<SHAPE, true>(r, o, job); });
    } else {
        with_shape(r.shape, [&]<row_shape SHAPE>() { columns16<SHAPE, false>(r, o, job); });
    }
}

DVMUX_AVX2 bool audio_frame_avx2(const audio_job *jobs, uint32_t count) {
    if (!is_packed_frame(jobs, count)) {
        return false;
    }
    audio_frame16(jobs);
    return true;
}

}  // namespace dvmux

#else

namespace dvmux {
void audio_data_avx2(const audio_job &job) { audio_data_portable(job); }
bool audio_frame_avx2(const audio_job *, uint32_t) { return false; }
void convert12_avx2(uint8_t *first, uint32_t groups, uint32_t stride, uint32_t words) {
    convert12_portable(first, groups, stride, words);
}
}  // namespace dvmux

#endif
