// The audio data in plain C++, for any CPU and either byte order. The
// columns are walked in order (the input front to back; each column's two
// blocks, one per half, written together). A block's 72 data bytes are nine
// 8-byte words: four rows of 16-bit samples are gathered into the 16-bit
// lanes of one 64-bit integer (eight rows of 12-bit pairs into three), the
// error code is fixed in all lanes at once, and the word is stored most
// significant byte first. That is one store per four samples in place of
// two byte stores per sample, and no test of the sample value.
//
// Loads and stores go through bytes and shifts, so the result is the same on
// little- and big-endian hosts; compilers turn them into plain (and
// byte-swapping) loads and stores.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/audio_samples.h"

namespace dvmux {
namespace {

// The steps below are small and run per word; GCC and Clang are told to
// inline them, which at -O2 they otherwise leave as calls for the larger
// ones, passing the rows through memory.
#if defined(__GNUC__)
#define DVMUX_STEP inline __attribute__((always_inline))
#else
#define DVMUX_STEP inline
#endif

constexpr uint32_t WORDS_PER_BLOCK = AUDIO_DATA_SIZE / 8;
static_assert(AUDIO_DATA_SIZE % 24 == 0, "a block is whole words of 16-bit and of 12-bit rows");

// The little-endian 16- and 32-bit words at p.
DVMUX_STEP uint64_t load16(const uint8_t *p) { return uint64_t{p[0]} | (uint64_t{p[1]} << 8); }
DVMUX_STEP uint64_t load32(const uint8_t *p) { return load16(p) | (load16(p + 2) << 16); }

// w at p, most significant byte first: on a little-endian host its bytes
// reversed, then one 8-byte copy (compilers make the reversal one
// byte-swap instruction and the copy one store).
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "a host of either byte order");
DVMUX_STEP void store_be64(uint8_t *p, uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        w = ((w & 0x00FF00FF00FF00FF) << 8) | ((w >> 8) & 0x00FF00FF00FF00FF);
        w = ((w & 0x0000FFFF0000FFFF) << 16) | ((w >> 16) & 0x0000FFFF0000FFFF);
        w = (w << 32) | (w >> 32);
    }
    std::memcpy(p, &w, sizeof w);
}

// The low 32 bits of w at p, most significant byte first.
DVMUX_STEP void store_be32(uint8_t *p, uint64_t w) {
    auto v = static_cast<uint32_t>(w);
    if constexpr (std::endian::native == std::endian::little) {
        v = ((v & 0x00FF00FF) << 8) | ((v >> 8) & 0x00FF00FF);
        v = (v << 16) | (v >> 16);
    }
    std::memcpy(p, &v, sizeof v);
}

// Every 16-bit lane of 0x8000 (-32768, the error code of 16-bit DV audio)
// as 0x8001, without a branch: adding 0x7FFF to a lane's low 15 bits sets
// its top bit exactly when they are not all zero (and carries nothing into
// the next lane), so a lane with its own top bit set and that one clear is
// 0x8000, and gets bit 0.
constexpr uint64_t LANE_TOP = 0x8000800080008000;
DVMUX_STEP uint64_t fix_error_codes(uint64_t w) {
    const uint64_t low_set = (w & ~LANE_TOP) + ~LANE_TOP;
    return w | ((w & ~low_set & LANE_TOP) >> 15);
}

// Rows of every column: the first `longer` columns have full + 1 rows of
// samples of the call, the others full (capped at the rows of a block).
struct column_rows {
    uint32_t full;
    uint32_t longer;
    uint32_t rows;
    uint32_t of(uint32_t column) const {
        const uint32_t k = full + (column < longer ? 1 : 0);
        return k < rows ? k : rows;
    }
};

column_rows rows_of(uint32_t count, uint32_t positions, uint32_t rows) {
    return {count / positions, count % positions, rows};
}

DVMUX_STEP void zero_words(uint8_t *out, uint32_t from) {
    // Falling through the words left, so that compilers keep plain 8-byte
    // stores (a loop of them becomes a memset call or `rep stos`, slow to
    // start for these few bytes).
    static_assert(WORDS_PER_BLOCK == 9, "nine words per block");
    switch (from) {
        case 0:
            store_be64(out, 0);
            [[fallthrough]];
        case 1:
            store_be64(out + 8, 0);
            [[fallthrough]];
        case 2:
            store_be64(out + 16, 0);
            [[fallthrough]];
        case 3:
            store_be64(out + 24, 0);
            [[fallthrough]];
        case 4:
            store_be64(out + 32, 0);
            [[fallthrough]];
        case 5:
            store_be64(out + 40, 0);
            [[fallthrough]];
        case 6:
            store_be64(out + 48, 0);
            [[fallthrough]];
        case 7:
            store_be64(out + 56, 0);
            [[fallthrough]];
        case 8:
            store_be64(out + 64, 0);
            [[fallthrough]];
        default:
            break;
    }
}

// ---- 16-bit samples --------------------------------------------------------

// Rows 0 to n - 1 (n at most 4) of one slot's column as the lanes of a word,
// row 0 in the top lane: the first sample the block carries is the word's
// first two bytes.
DVMUX_STEP uint64_t rows16(const uint8_t *src, std::size_t step, uint32_t n) {
    uint64_t w = load16(src) << 48;
    if (n > 1) {
        w |= load16(src + step) << 32;
    }
    if (n > 2) {
        w |= load16(src + 2 * step) << 16;
    }
    if (n > 3) {
        w |= load16(src + 3 * step);
    }
    return w;
}

// One block from one slot: `filled` rows, then zeros.
void block16(uint8_t *out, const uint8_t *src, std::size_t step, uint32_t filled) {
    uint32_t i = 0;
    for (; i < filled / 4; ++i) {
        store_be64(out + 8 * i, fix_error_codes(rows16(src + 4 * i * step, step, 4)));
    }
    if (filled % 4 != 0) {
        store_be64(out + 8 * i, fix_error_codes(rows16(src + 4 * i * step, step, filled % 4)));
        ++i;
    }
    zero_words(out, i);
}

// Four rows of two slots that share one 32-bit word of the sample frame
// (the first in its low half), split into one word per slot. With a, b, c,
// d the 32-bit words of rows 0 to 3: ac = a:c and bd = b:d hold the first
// slot in their even lanes and the second in their odd ones, so masking and
// one 16-bit shift interleave the rows a, b, c, d of each slot.
constexpr uint64_t EVEN_LANES = 0x0000FFFF0000FFFF;
struct two_words {
    uint64_t first;
    uint64_t second;
};
DVMUX_STEP two_words rows16_pair(const uint8_t *src, std::size_t step, uint32_t n) {
    const uint64_t a = load32(src);
    const uint64_t b = n > 1 ? load32(src + step) : 0;
    const uint64_t c = n > 2 ? load32(src + 2 * step) : 0;
    const uint64_t d = n > 3 ? load32(src + 3 * step) : 0;
    const uint64_t ac = fix_error_codes((a << 32) | c);
    const uint64_t bd = fix_error_codes((b << 32) | d);
    return {((ac & EVEN_LANES) << 16) | (bd & EVEN_LANES),
            (ac & ~EVEN_LANES) | ((bd & ~EVEN_LANES) >> 16)};
}

// The blocks of both halves from two neighbouring slots (the second half's
// two bytes after the first's), one 32-bit load per row for both.
void block16_pair(uint8_t *out0, uint8_t *out1, const uint8_t *src, std::size_t step,
                  uint32_t filled) {
    uint32_t i = 0;
    for (; i < filled / 4; ++i) {
        const two_words w = rows16_pair(src + 4 * i * step, step, 4);
        store_be64(out0 + 8 * i, w.first);
        store_be64(out1 + 8 * i, w.second);
    }
    if (filled % 4 != 0) {
        const two_words w = rows16_pair(src + 4 * i * step, step, filled % 4);
        store_be64(out0 + 8 * i, w.first);
        store_be64(out1 + 8 * i, w.second);
        ++i;
    }
    zero_words(out0, i);
    zero_words(out1, i);
}

// Samples side by side: with a stride of 2, one slot's columns c to c + 3;
// with a stride of 4 and both halves' slots in one 32-bit word, columns c
// and c + 1 of both halves. Either way lane j of the 8 bytes at src + 2j is
// row k of block j when read k rows down, so one load gives a row of four
// blocks, and four such rows transposed as 4 x 4 16-bit lanes are one word
// of each of the four blocks.
DVMUX_STEP uint64_t load64(const uint8_t *p) { return load32(p) | (load32(p + 4) << 32); }

// Lane 3 - k of word j (row k in the top lane) from lane j of rows[k]: pairs
// of rows interleave their 16-bit lanes, then pairs of those their 32-bit
// halves.
struct four_words {
    uint64_t w[4];
};
constexpr uint64_t LOW_HALF = 0x00000000FFFFFFFF;
DVMUX_STEP four_words transpose16(uint64_t r0, uint64_t r1, uint64_t r2, uint64_t r3) {
    const uint64_t even10 = (r1 & EVEN_LANES) | ((r0 & EVEN_LANES) << 16);  // lanes 0, 2
    const uint64_t odd10 = ((r1 >> 16) & EVEN_LANES) | (r0 & ~EVEN_LANES);  // lanes 1, 3
    const uint64_t even32 = (r3 & EVEN_LANES) | ((r2 & EVEN_LANES) << 16);
    const uint64_t odd32 = ((r3 >> 16) & EVEN_LANES) | (r2 & ~EVEN_LANES);
    return {{(even10 << 32) | (even32 & LOW_HALF), (odd10 << 32) | (odd32 & LOW_HALF),
             (even10 & ~LOW_HALF) | (even32 >> 32), (odd10 & ~LOW_HALF) | (odd32 >> 32)}};
}

// The four blocks out[j], filled[j] rows each (neighbouring columns: they
// differ by one row at most): whole words of rows all four have by
// transposes, then each block's rows left one by one, then zeros.
void blocks16_side_by_side(uint8_t *const (&out)[4], const uint8_t *src, std::size_t step,
                           const uint32_t (&filled)[4]) {
    // Later columns have no more rows than earlier ones (column_rows).
    const uint32_t common = filled[3];
    uint32_t i = 0;
    for (; i < common / 4; ++i) {
        const uint8_t *row = src + 4 * i * step;
        const four_words w = transpose16(
            fix_error_codes(load64(row)), fix_error_codes(load64(row + step)),
            fix_error_codes(load64(row + 2 * step)), fix_error_codes(load64(row + 3 * step)));
        store_be64(out[0] + 8 * i, w.w[0]);
        store_be64(out[1] + 8 * i, w.w[1]);
        store_be64(out[2] + 8 * i, w.w[2]);
        store_be64(out[3] + 8 * i, w.w[3]);
    }
    for (uint32_t j = 0; j < 4; ++j) {
        uint32_t word = i;
        for (uint32_t k = 4 * i; k < filled[j]; k += 4, ++word) {
            const uint32_t n = filled[j] - k < 4 ? filled[j] - k : 4;
            store_be64(out[j] + 8 * word, fix_error_codes(rows16(src + 2 * j + k * step, step, n)));
        }
        zero_words(out[j], word);
    }
}

// ---- 12-bit pairs ------------------------------------------------------------

// Where the two members of a half's pairs come from.
enum class pair_source { none, x_only, y_only, both, adjacent };

// Row k of a half as one 32-bit value: X in bits 0-15, Y in bits 16-31
// (zero for a member without a slot).
template <pair_source S>
DVMUX_STEP uint64_t pair_row(const uint8_t *x, const uint8_t *y) {
    if constexpr (S == pair_source::adjacent) {
        return load32(x);
    } else if constexpr (S == pair_source::both) {
        return load16(x) | (load16(y) << 16);
    } else if constexpr (S == pair_source::x_only) {
        return load16(x);
    } else if constexpr (S == pair_source::y_only) {
        return load16(y) << 16;
    } else {
        return 0;
    }
}

// Two rows u0:u1 (row 0 in the upper 32 bits) as their six bytes in the low
// 48 bits: each pair becomes X bits 11-4, Y bits 11-4, X bits 3-0 above
// Y bits 3-0, both rows at once (no bit crosses between the 32-bit lanes
// through the masks).
DVMUX_STEP uint64_t pack_two_pairs(uint64_t rows) {
    const uint64_t u = fix_error_codes(rows);
    const uint64_t v = ((u << 12) & 0x00FF000000FF0000) | ((u >> 12) & 0x0000FF000000FF00) |
                       ((u << 4) & 0x000000F0000000F0) | ((u >> 16) & 0x0000000F0000000F);
    return ((v >> 8) & 0xFFFFFF000000) | (v & 0xFFFFFF);
}

// Eight rows of pairs (two per 64-bit value, row 2j in the upper half of
// rows[j]) as 24 bytes, three words.
DVMUX_STEP void store_group12(uint8_t *out, const uint64_t (&rows)[4]) {
    const uint64_t c0 = pack_two_pairs(rows[0]);
    const uint64_t c1 = pack_two_pairs(rows[1]);
    const uint64_t c2 = pack_two_pairs(rows[2]);
    const uint64_t c3 = pack_two_pairs(rows[3]);
    store_be64(out, (c0 << 16) | (c1 >> 32));
    store_be64(out + 8, (c1 << 32) | (c2 >> 16));
    store_be64(out + 16, (c2 << 48) | c3);
}

template <pair_source S>
DVMUX_STEP uint64_t two_rows(const uint8_t *x, const uint8_t *y, std::size_t step) {
    return (pair_row<S>(x, y) << 32) | pair_row<S>(x + step, y + step);
}

template <pair_source S>
void block12(uint8_t *out, const uint8_t *x, const uint8_t *y, std::size_t step, uint32_t filled) {
    uint32_t g = 0;
    if constexpr (S != pair_source::none) {
        for (; g < filled / 8; ++g) {
            const std::size_t at = 8 * g * step;
            const uint64_t rows[4] = {two_rows<S>(x + at, y + at, step),
                                      two_rows<S>(x + at + 2 * step, y + at + 2 * step, step),
                                      two_rows<S>(x + at + 4 * step, y + at + 4 * step, step),
                                      two_rows<S>(x + at + 6 * step, y + at + 6 * step, step)};
            store_group12(out + 24 * g, rows);
        }
        // The rows left, then zeros to the end of the group.
        if (filled % 8 != 0) {
            uint64_t rows[4] = {};
            for (uint32_t k = 0; k < filled % 8; ++k) {
                const std::size_t at = (8 * g + k) * step;
                rows[k / 2] |= pair_row<S>(x + at, y + at) << (k % 2 == 0 ? 32 : 0);
            }
            store_group12(out + 24 * g, rows);
            ++g;
        }
    }
    zero_words(out, 3 * g);
}

// A half with X only (one channel, or the third of three): a pair is
// X bits 11-4, zero, X bits 3-0 above four zero bits. With four rows of X
// in the 16-bit lanes of a word (row 0 on top), as the 16-bit samples are
// gathered, a lane shifted left by four and masked to 0xFFF0 holds the
// pair's first and third byte; two of those shifts place the 12 bytes of
// four pairs in one 8-byte and one 4-byte word.
DVMUX_STEP void store_quad12_x(uint8_t *out, uint64_t x_rows) {
    const uint64_t p = (fix_error_codes(x_rows) << 4) & 0xFFF0FFF0FFF0FFF0;
    store_be64(out, (p & 0xFF00000000000000) | ((p & 0x00FFFF0000000000) >> 8) |
                        ((p & 0x000000FFFF000000) >> 16));
    store_be32(out + 8, ((p & 0x00FFFF00) << 8) | (p & 0xFF));
}

void block12_x(uint8_t *out, const uint8_t *x, std::size_t step, uint32_t filled) {
    uint32_t g = 0;
    for (; g < filled / 4; ++g) {
        store_quad12_x(out + 12 * g, rows16(x + 4 * g * step, step, 4));
    }
    if (filled % 4 != 0) {
        store_quad12_x(out + 12 * g, rows16(x + 4 * g * step, step, filled % 4));
        ++g;
    }
    // Zeros from byte 12 g: a 4-byte word to reach a whole 8-byte one.
    if (g % 2 != 0) {
        store_be32(out + 12 * g, 0);
    }
    zero_words(out, (12 * g + 4) / 8);
}

// The block of one half: x and y already moved to the column (nullptr for
// a member without a slot).
void half12(uint8_t *out, const uint8_t *x, const uint8_t *y, std::size_t step, uint32_t filled) {
    if (x != nullptr && y != nullptr) {
        if (y == x + 2) {
            block12<pair_source::adjacent>(out, x, y, step, filled);
        } else {
            block12<pair_source::both>(out, x, y, step, filled);
        }
    } else if (x != nullptr) {
        block12_x(out, x, step, filled);
    } else if (y != nullptr) {
        block12<pair_source::y_only>(out, y, y, step, filled);
    } else {
        block12<pair_source::none>(out, nullptr, nullptr, step, 0);
    }
}

// Data byte 0 of the block of `half` that carries `column`.
uint8_t *block_of(const audio_job &job, const system_facts &s, uint32_t column, uint32_t half) {
    const uint32_t block = blocks_of_columns(job.dsf)[column];
    return job.channel_block +
           audio_data_offset(block / AUDIO_BLOCKS_PER_SEQUENCE + half * s.half_sequences,
                             block % AUDIO_BLOCKS_PER_SEQUENCE);
}

}  // namespace

void audio_data_portable(const audio_job &job) {
    const system_facts &s = system_of(job.dsf);
    const std::size_t step = std::size_t{s.positions} * job.stride;  // one row down
    const column_rows rows = rows_of(job.count, s.positions, job.nonlinear12 ? ROWS_12 : ROWS_16);
    const auto at = [](const uint8_t *slot, std::size_t offset) {
        return slot == nullptr ? slot : slot + offset;
    };
    const bool pair16 = !job.nonlinear12 && adjacent(job.half[0].first, job.half[1].first);
    // The layouts whose samples lie side by side: the columns four blocks at
    // a time, the last ones (P is not a multiple of 4) one by one.
    if (!job.nonlinear12 && job.stride == 2) {
        for (uint32_t half = 0; half < 2; ++half) {
            const uint8_t *slot = job.half[half].first;
            uint32_t column = 0;
            for (; slot != nullptr && column + 4 <= s.positions; column += 4) {
                uint8_t *const out[4] = {
                    block_of(job, s, column, half), block_of(job, s, column + 1, half),
                    block_of(job, s, column + 2, half), block_of(job, s, column + 3, half)};
                const uint32_t filled[4] = {rows.of(column), rows.of(column + 1),
                                            rows.of(column + 2), rows.of(column + 3)};
                blocks16_side_by_side(out, slot + 2 * column, step, filled);
            }
            for (; column < s.positions; ++column) {
                block16(block_of(job, s, column, half), at(slot, 2 * column), step,
                        slot != nullptr ? rows.of(column) : 0);
            }
        }
        return;
    }
    uint32_t column = 0;
    if (pair16 && job.stride == 4) {
        for (; column + 2 <= s.positions; column += 2) {
            uint8_t *const out[4] = {block_of(job, s, column, 0), block_of(job, s, column, 1),
                                     block_of(job, s, column + 1, 0),
                                     block_of(job, s, column + 1, 1)};
            const uint32_t filled[4] = {rows.of(column), rows.of(column), rows.of(column + 1),
                                        rows.of(column + 1)};
            blocks16_side_by_side(out, job.half[0].first + 4 * column, step, filled);
        }
    }
    for (; column < s.positions; ++column) {
        uint8_t *out0 = block_of(job, s, column, 0);
        uint8_t *out1 = block_of(job, s, column, 1);
        const uint32_t filled = rows.of(column);
        const std::size_t offset = std::size_t{column} * job.stride;
        if (job.nonlinear12) {
            half12(out0, at(job.half[0].first, offset), at(job.half[0].second, offset), step,
                   filled);
            half12(out1, at(job.half[1].first, offset), at(job.half[1].second, offset), step,
                   filled);
        } else if (pair16) {
            block16_pair(out0, out1, job.half[0].first + offset, step, filled);
        } else {
            const uint8_t *first0 = at(job.half[0].first, offset);
            const uint8_t *first1 = at(job.half[1].first, offset);
            block16(out0, first0, step, first0 != nullptr ? filled : 0);
            block16(out1, first1, step, first1 != nullptr ? filled : 0);
        }
    }
}

}  // namespace dvmux
