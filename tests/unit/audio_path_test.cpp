// Sample gathering into slot planes and the audio shuffle into the audio
// image, checked against an independent formulation of the shuffle rule.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "api/working_record.h"
#include "audio/audio_shuffle.h"
#include "audio/sample_gather.h"
#include "audio/shuffle_tables.h"
#include "reference_decode.h"

namespace dvmux {
namespace {

using dvmux_test::reference_position;
using dvmux_test::samples_per_half;

// Tests the two steps that bring audio into a frame, each on its own. gather_samples splits
// interleaved little-endian 16-bit input into a low-byte and a high-byte plane per slot, and
// shuffle_audio spreads those planes over audio_image at the positions the shuffle tables give.
// The expected positions come from reference_position, and a few are spelled out by hand. The
// tests start from the four zeroed records made here, one per DIF channel, because they expect
// zero wherever nothing was written.
std::unique_ptr<channel_work[]> zeroed_work() { return std::make_unique<channel_work[]>(4); }

// ---------------------------------------------------------------- gathering

struct gather_case {
    std::string name;
    uint8_t channels;
    int32_t stride;
    uint32_t n;
    // Entries not listed stay 0. Input channels go to the entries equal to 1 in order of d, then
    // s, whatever the order of this list: in ScatteredRows channel 0 goes to [1][0], 1 to [2][2]
    // and 2 to [3][2].
    std::vector<std::tuple<int, int, int32_t>> map;  // [d][s] = value
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of the
// struct's raw bytes.
void PrintTo(const gather_case &c, std::ostream *os) { *os << c.name; }

class Gather : public ::testing::TestWithParam<gather_case> {};

// Every plane entry below n holds the sample of the set entry it belongs to
// (a -32768 entering as -32767) or zero; every entry from n on is zero
// (silence for the shuffle).
TEST_P(Gather, PlanesHoldTheirSlotsSamples) {
    const gather_case &g = GetParam();
    int32_t map[4][4] = {};
    for (const auto &[d, s, v] : g.map) {
        map[d][s] = v;
    }
    // The last frame starts at (n - 1) * stride and needs two bytes per channel, however small the
    // stride: StereoStride8 has 2 * 8 + 4 = 20 bytes. Zero frames are set apart because n - 1
    // would wrap.
    const std::size_t extent =
        g.n == 0 ? 0 : (g.n - 1) * static_cast<std::size_t>(g.stride) + 2u * g.channels;
    // Exactly the extent, so that a read past it shows under the address
    // sanitizer.
    std::unique_ptr<uint8_t[]> samples(extent == 0 ? nullptr : new uint8_t[extent]);
    // 29 is odd, so the pattern repeats only after 256 bytes and a byte taken from a nearby wrong
    // offset has a different value.
    for (std::size_t i = 0; i < extent; ++i) {
        samples[i] = static_cast<uint8_t>(i * 29 + 3);
    }
    // Full-scale negative samples at a few places: bytes 00 80.
    for (const std::size_t at : {std::size_t{0}, extent / 2 & ~std::size_t{1}, extent - 2}) {
        if (extent >= 2) {
            samples[at] = 0x00;
            samples[at + 1] = 0x80;
        }
    }
    const std::vector<uint8_t> samples_before(samples.get(), samples.get() + extent);

    // The planes start zero, as in a call.
    auto work = zeroed_work();
    gather_samples(work.get(), samples.get(), g.n, g.stride, map);

    // Goes on to 1944 whatever n is, the largest count a half holds (48 kHz at 625/50), so that
    // entries from n on are checked too.
    for (uint32_t i = 0; i < 1944; ++i) {
        // Restarts at each index and advances only on set entries, so it follows the order in
        // which the map hands out input channels.
        unsigned j = 0;  // input channel of the next set entry
        for (std::size_t d = 0; d < 4; ++d) {
            for (std::size_t s = 0; s < 4; ++s) {
                const uint8_t low = work[d].sample_planes[s][0][i];
                const uint8_t high = work[d].sample_planes[s][1][i];
                uint8_t want_low = 0;
                uint8_t want_high = 0;
                if (map[d][s] == 1 && i < g.n) {
                    const std::size_t at = i * static_cast<std::size_t>(g.stride) + 2 * j;
                    want_low = samples[at];
                    want_high = samples[at + 1];
                    // 0x8000 becomes 0x8001, which is -32767; only the low byte changes. In
                    // StereoStride8 the mark at offset 10 is expected as 01 80 at index 1 of slot
                    // 2.
                    if (want_low == 0x00 && want_high == 0x80) {
                        want_low = 0x01;
                    }
                    ++j;
                }
                ASSERT_EQ(low, want_low) << "index " << i << " [" << d << "][" << s << "]";
                ASSERT_EQ(high, want_high) << "index " << i << " [" << d << "][" << s << "]";
            }
        }
    }
    // The replacement of -32768 belongs in the planes alone; the caller's samples must come out
    // unchanged.
    EXPECT_TRUE(std::equal(samples_before.begin(), samples_before.end(), samples.get()));
}

std::vector<gather_case> gather_cases() {
    // A stride below two bytes per channel makes frames overlap: at stride 2 with two channels,
    // channel 1 of frame i is the same two bytes as channel 0 of frame i + 1. Odd strides put
    // samples at odd offsets. NoFrames passes a null sample pointer and expects the planes to stay
    // zero.
    std::vector<gather_case> v = {
        {"StereoHalves", 2, 4, 1600, {{0, 0, 1}, {0, 2, 1}}},
        {"StereoStride8", 2, 8, 3, {{0, 0, 1}, {0, 2, 1}}},
        {"StereoOddStride5", 2, 5, 1620, {{0, 0, 1}, {0, 2, 1}}},
        {"StereoOverlapStride2", 2, 2, 1944, {{0, 0, 1}, {0, 2, 1}}},
        {"StereoOverlapStride3", 2, 3, 1944, {{0, 0, 1}, {0, 2, 1}}},
        {"EightChannels",
         8,
         16,
         1944,
         {{0, 0, 1}, {0, 2, 1}, {1, 0, 1}, {1, 2, 1}, {2, 0, 1}, {2, 2, 1}, {3, 0, 1}, {3, 2, 1}}},
        {"EightChannelsStride2",
         8,
         2,
         1944,
         {{0, 0, 1}, {0, 2, 1}, {1, 0, 1}, {1, 2, 1}, {2, 0, 1}, {2, 2, 1}, {3, 0, 1}, {3, 2, 1}}},
        {"FourSlotsOfRow0", 4, 8, 1080, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 3, 1}}},
        {"FourChOddStride11", 4, 11, 1296, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 3, 1}}},
        // Only entries equal to 1 are set: 2 and -1 get zeros.
        {"Slot1WithPartnerOf2", 1, 2, 1068, {{0, 0, 2}, {0, 1, 1}, {1, 2, -1}}},
        {"ScatteredRows", 3, 9, 1920, {{3, 2, 1}, {1, 0, 1}, {2, 2, 1}, {0, 1, 7}}},
        {"NoFrames", 2, 4, 0, {{0, 0, 1}, {0, 2, 1}}},
    };
    // Every stride the checks let through, with one channel per half of
    // DIF channel 0 and with three channels spread over DIF channels 1 to 3.
    for (int32_t stride = 2; stride <= 16; ++stride) {
        // 1943 and 1601 are odd, so a gather that takes frames in groups of 2, 4, 8 or 16 has a
        // remainder to finish.
        v.push_back({"Stride" + std::to_string(stride) + "Stereo",
                     2,
                     stride,
                     1943,
                     {{0, 0, 1}, {0, 2, 1}}});
        v.push_back({"Stride" + std::to_string(stride) + "Three",
                     3,
                     stride,
                     1601,
                     {{1, 2, 1}, {2, 0, 1}, {3, 2, 1}}});
    }
    return v;
}

// These names become part of the test names, so they must be unique and keep to letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, Gather, ::testing::ValuesIn(gather_cases()),
                         [](const auto &p) { return p.param.name; });

// Two stereo frames 8 bytes apart need 8 + 4 = 12 bytes, so the array ends with the last sample.
TEST(GatherExample, FirstFrameBytes) {
    const uint8_t samples[12] = {0x10, 0x20, 0x30, 0x40, 0xAA, 0xBB,
                                 0xCC, 0xDD, 0x50, 0x60, 0x70, 0x80};
    const int32_t map[4][4] = {{1, 0, 1, 0}};
    auto work = zeroed_work();
    gather_samples(work.get(), samples, 2, 8, map);
    EXPECT_EQ(work[0].sample_planes[0][0][0], 0x10);
    EXPECT_EQ(work[0].sample_planes[0][1][0], 0x20);
    EXPECT_EQ(work[0].sample_planes[2][0][0], 0x30);
    EXPECT_EQ(work[0].sample_planes[2][1][0], 0x40);
    // Frame 1 starts at byte 8; bytes 4 to 7 are skipped.
    EXPECT_EQ(work[0].sample_planes[0][0][1], 0x50);
    // Byte 8 + 2 + 1 = 11, the high byte of channel 1 in frame 1. The sample is 0x8070, not
    // 0x8000, so it enters unchanged.
    EXPECT_EQ(work[0].sample_planes[2][1][1], 0x80);
}

// ------------------------------------------------------------ shuffle tables

TEST(ShuffleTables, TellingEntries) {
    struct telling {
        unsigned n;
        shuffle_entry t525;
        shuffle_entry t625;
    };
    // Positions count from the start of the 80-byte DIF block, so audio begins at 8. One round
    // puts a sample in each block of a half, 5 * 9 = 45 at 525/60 and 6 * 9 = 54 at 625/50; the
    // next round lies 2 bytes further on, or 3 for 12-bit pairs. Index 1619 at 525/60 is in round
    // 35: 8 + 70 = 78 and 8 + 105 = 113. That 113 is past the block, but the index is also past
    // the 32 kHz span that 12-bit audio uses.
    const telling cases[] = {
        {0, {0, 0, 8, 8}, {0, 0, 8, 8}},         {1, {2, 3, 8, 8}, {2, 3, 8, 8}},
        {2, {4, 6, 8, 8}, {4, 6, 8, 8}},         {3, {1, 0, 8, 8}, {1, 0, 8, 8}},
        {5, {0, 6, 8, 8}, {5, 6, 8, 8}},         {15, {0, 1, 8, 8}, {5, 0, 8, 8}},
        {45, {0, 0, 10, 11}, {3, 2, 8, 8}},      {54, {3, 0, 10, 11}, {0, 0, 10, 11}},
        {1079, {3, 8, 54, 77}, {3, 8, 46, 65}},  {1295, {0, 8, 64, 92}, {3, 8, 54, 77}},
        {1619, {3, 8, 78, 113}, {3, 8, 66, 95}}, {1943, {1, 6, 94, 137}, {3, 8, 78, 113}},
    };
    auto same = [](const shuffle_entry &a, const shuffle_entry &b) {
        return a.seq == b.seq && a.block == b.block && a.pos16 == b.pos16 && a.pos12 == b.pos12;
    };
    for (const telling &c : cases) {
        EXPECT_TRUE(same(shuffle_table_525[c.n], c.t525)) << "525/60 n " << c.n;
        EXPECT_TRUE(same(shuffle_table_625[c.n], c.t625)) << "625/50 n " << c.n;
    }
}

// Every entry is the IEC 61834 position, and over the span of each system
// and rate no two sample indexes share a byte: no sample overwrites another.
TEST(ShuffleTables, EveryEntryAndNoSharedPosition) {
    for (const uint8_t dsf : {uint8_t{0}, uint8_t{1}}) {
        const shuffle_entry *table = dsf != 0 ? shuffle_table_625 : shuffle_table_525;
        for (unsigned n = 0; n < SHUFFLE_TABLE_SIZE; ++n) {
            const auto p16 = reference_position(dsf, n, 16);
            const auto p12 = reference_position(dsf, n, 12);
            ASSERT_EQ(table[n].seq, p16.sequence) << int{dsf} << " " << n;
            ASSERT_EQ(table[n].block, p16.block) << int{dsf} << " " << n;
            ASSERT_EQ(table[n].pos16, p16.byte) << int{dsf} << " " << n;
            ASSERT_EQ(table[n].pos12, p12.byte) << int{dsf} << " " << n;
        }
        struct span_case {
            uint32_t rate;
            int bits;
        };
        for (const span_case s : {span_case{32000, 16}, span_case{44100, 16}, span_case{48000, 16},
                                  span_case{32000, 12}}) {
            const unsigned span = shuffle_span(dsf, s.rate);
            // The span decides how many table entries shuffle_audio may use, so it must agree with
            // the reference count before the entries below it are checked.
            ASSERT_EQ(span, samples_per_half(dsf, s.rate));
            // A 12-bit entry places a pair of samples in three bytes, a 16-bit entry one sample in
            // two.
            const unsigned width = s.bits == 12 ? 3 : 2;
            // Starts empty for each rate and packing, since different packings use the same bytes.
            bool used[6][9][80] = {};
            for (unsigned n = 0; n < span; ++n) {
                const shuffle_entry e = table[n];
                const unsigned pos = s.bits == 12 ? e.pos12 : e.pos16;
                // The sequence counts within one half; the second half uses the same entry with 5
                // or 6 added.
                ASSERT_LT(e.seq, dsf != 0 ? 6 : 5);
                ASSERT_LT(e.block, 9);
                ASSERT_LE(pos + width, 80u) << n;
                for (unsigned b = pos; b < pos + width; ++b) {
                    ASSERT_FALSE(used[e.seq][e.block][b])
                        << "dsf " << int{dsf} << " rate " << s.rate << " bits " << s.bits
                        << " index " << n << " shares byte " << b;
                    used[e.seq][e.block][b] = true;
                }
            }
        }
    }
    // An unsupported rate gives a span of 0, so no table entry is used for it.
    EXPECT_EQ(shuffle_span(0, 22050), 0u);
    EXPECT_EQ(shuffle_span(1, 0), 0u);
}

// ------------------------------------------------------------------ shuffle

// Fills all four slots' planes at every index with values unique to slot
// and index, shuffles, and compares the whole image with one built from
// the reference positions: this shows the span (indexes beyond it are not
// placed), the packing, the halves, and that every other byte stays zero.
TEST(Shuffle, WholeImageMatchesReference) {
    struct shuffle_case {
        uint8_t dsf;
        uint32_t rate;
        int32_t bits;
    };
    // At 22050 Hz the span is 0, so the full planes must leave the image all zero.
    const shuffle_case cases[] = {
        {0, 32000, 16}, {0, 44100, 16}, {0, 48000, 16}, {1, 32000, 16}, {1, 44100, 16},
        {1, 48000, 16}, {0, 32000, 12}, {1, 32000, 12}, {0, 22050, 16}, {1, 96000, 12},
    };
    for (const shuffle_case &c : cases) {
        auto work = zeroed_work();
        channel_work &w = work[0];
        auto sample = [](unsigned slot, unsigned n) {
            // 40503 is odd, so multiplying by it modulo 65536 keeps distinct inputs distinct, and
            // n * 4 + slot stays below 7776. The 16-bit values are therefore unique; cut to 12
            // bits, some must repeat.
            return static_cast<uint16_t>((n * 4 + slot) * 40503u + 0x1357u);
        };
        for (unsigned s = 0; s < 4; ++s) {
            for (unsigned n = 0; n < 1944; ++n) {
                uint16_t v = sample(s, n);
                // The planes hold 12-bit samples sign-extended to 16 bits: 0x0ABC has bit 11 set
                // and becomes 0xFABC.
                if (c.bits == 12) {
                    v = static_cast<uint16_t>(v & 0x0FFF);
                    v = static_cast<uint16_t>(v | ((v & 0x0800) != 0 ? 0xF000 : 0));
                }
                w.sample_planes[s][0][n] = static_cast<uint8_t>(v & 0xFF);
                w.sample_planes[s][1][n] = static_cast<uint8_t>(v >> 8);
            }
        }
        shuffle_audio(c.dsf, c.rate, c.bits, w);

        // Twelve sequences for both systems: at 525/60 a half has 5, so sequences 10 and 11 must
        // stay zero. The 72 bytes are block positions 8 to 79, hence the 8 subtracted below.
        uint8_t expected[12][9][72] = {};
        const unsigned h = c.dsf != 0 ? 6 : 5;
        for (unsigned n = 0; n < samples_per_half(c.dsf, c.rate); ++n) {
            const auto p = reference_position(c.dsf, n, c.bits);
            for (unsigned half = 0; half < 2; ++half) {
                uint8_t *out = &expected[p.sequence + h * half][p.block][p.byte - 8];
                // In 16-bit mode the halves take slots 0 and 2 only. Slots 1 and 3 are filled as
                // well, so a sample taken from them would show.
                const uint16_t x = sample(2 * half, n);
                // Two slots of a half share three bytes: the upper eight bits of each, then both
                // low nibbles. 0xABC and 0x123 give AB 12 C3. The masks drop the top four bits, so
                // it does not matter that x and y lack the sign extension the planes have.
                if (c.bits == 12) {
                    const uint16_t y = sample(2 * half + 1, n);
                    out[0] = static_cast<uint8_t>((x >> 4) & 0xFF);
                    out[1] = static_cast<uint8_t>((y >> 4) & 0xFF);
                    out[2] = static_cast<uint8_t>(((x & 0xF) << 4) | (y & 0xF));
                } else {
                    // The high byte comes first in the image, the reverse of the input's order.
                    out[0] = static_cast<uint8_t>(x >> 8);
                    out[1] = static_cast<uint8_t>(x & 0xFF);
                }
            }
        }
        for (unsigned q = 0; q < 12; ++q) {
            for (unsigned b = 0; b < 9; ++b) {
                for (unsigned i = 0; i < 72; ++i) {
                    ASSERT_EQ(w.audio_image[q][b][i], expected[q][b][i])
                        << "dsf " << int{c.dsf} << " rate " << c.rate << " bits " << c.bits
                        << " image[" << q << "][" << b << "][" << i << "]";
                }
            }
        }
    }
}

// Which bytes of each block's 72 a half fills, by rate and packing: all at
// 48 kHz and for 12-bit pairs at 32 kHz; 0 to 47 at 32 kHz 16-bit; 0 to 65
// at 44.1 kHz, with 66 and 67 in four blocks only.
TEST(Shuffle, WrittenBytesPerBlock) {
    struct region_case {
        uint8_t dsf;
        uint32_t rate;
        int32_t bits;
        unsigned full_bytes;        // bytes 0 .. full_bytes - 1 written in every block
        unsigned blocks_with_more;  // blocks of a half with 2 more bytes written
    };
    // The figures follow from samples per block. At 32 kHz a block gets 1080 / 45 = 1296 / 54 = 24
    // entries, which is 48 bytes, or 72 for 12-bit pairs. At 44.1 kHz it gets 33, which is 66
    // bytes, and 4 samples are left over: 1489 = 33 * 45 + 4 and 1786 = 33 * 54 + 4.
    const region_case cases[] = {
        {0, 48000, 16, 72, 0}, {1, 48000, 16, 72, 0}, {0, 32000, 12, 72, 0}, {1, 32000, 12, 72, 0},
        {0, 32000, 16, 48, 0}, {1, 32000, 16, 48, 0}, {0, 44100, 16, 66, 4}, {1, 44100, 16, 66, 4},
    };
    for (const region_case &c : cases) {
        auto work = zeroed_work();
        channel_work &w = work[0];
        // FF in both planes is the sample -1, also as a sign-extended 12-bit value, and it packs
        // to FF bytes. So a zero in the image means that nothing was placed there.
        std::memset(w.sample_planes, 0xFF, sizeof w.sample_planes);
        shuffle_audio(c.dsf, c.rate, c.bits, w);
        const unsigned sequences = c.dsf != 0 ? 12 : 10;
        unsigned with_more[2] = {};
        for (unsigned q = 0; q < sequences; ++q) {
            for (unsigned b = 0; b < 9; ++b) {
                const uint8_t *img = w.audio_image[q][b];
                for (unsigned i = 0; i < c.full_bytes; ++i) {
                    ASSERT_NE(img[i], 0) << q << " " << b << " " << i;
                }
                // The size is tested first because a full block has no byte at index 72. A
                // leftover sample must fill both of its bytes and leave the rest of the block
                // zero.
                if (c.full_bytes < 72 && img[c.full_bytes] != 0) {
                    EXPECT_NE(img[c.full_bytes + 1], 0);
                    ++with_more[q >= sequences / 2 ? 1 : 0];
                    for (unsigned i = c.full_bytes + 2; i < 72; ++i) {
                        ASSERT_EQ(img[i], 0) << q << " " << b << " " << i;
                    }
                } else {
                    for (unsigned i = c.full_bytes; i < 72; ++i) {
                        ASSERT_EQ(img[i], 0) << q << " " << b << " " << i;
                    }
                }
            }
        }
        EXPECT_EQ(with_more[0], c.blocks_with_more) << int{c.dsf} << " " << c.rate;
        EXPECT_EQ(with_more[1], c.blocks_with_more) << int{c.dsf} << " " << c.rate;
    }
}

// Spelled-out positions: they pin the reference formulation too.
TEST(Shuffle, KnownPositions) {
    struct placed {
        unsigned slot, n;
        uint16_t value;
    };
    struct image_byte {
        unsigned q, b, i;
        uint8_t value;
    };
    struct position_case {
        uint8_t dsf;
        uint32_t rate;
        int32_t bits;
        std::vector<placed> in;
        std::vector<image_byte> out;
    };
    // In the first case index 1 has table entry {2, 3, 8}, so its high byte 03 lands in
    // image[2][3][0]. Index 45 opens the second round at image[0][0][2], and slot 2 starts the
    // second half at sequence 5. At 625/50 index 1943 has entry {3, 8, 78}: in the second half
    // that is sequence 3 + 6 = 9, bytes 70 and 71.
    const position_case cases[] = {
        {0,
         48000,
         16,
         {{0, 0, 0x0102}, {0, 1, 0x0304}, {0, 3, 0x0506}, {0, 45, 0x0708}, {2, 0, 0x090A}},
         {{0, 0, 0, 0x01},
          {0, 0, 1, 0x02},
          {2, 3, 0, 0x03},
          {1, 0, 1, 0x06},
          {0, 0, 2, 0x07},
          {0, 0, 3, 0x08},
          {5, 0, 0, 0x09},
          {5, 0, 1, 0x0A}}},
        {1,
         48000,
         16,
         {{0, 5, 0x1112}, {2, 0, 0x1314}, {2, 1943, 0x1516}},
         {{5, 6, 0, 0x11}, {6, 0, 1, 0x14}, {9, 8, 70, 0x15}, {9, 8, 71, 0x16}}},
        // 0xFABC is the 12-bit value -1348 sign-extended; 0x0123 is 291.
        {0,
         32000,
         12,
         {{0, 0, 0xFABC}, {1, 0, 0x0123}},
         {{0, 0, 0, 0xAB}, {0, 0, 1, 0x12}, {0, 0, 2, 0xC3}}},
        // Indexes 1485 to 1488 fill bytes 66 and 67 of four blocks.
        {0,
         44100,
         16,
         {{0, 1485, 0x25CD}, {0, 1486, 0x25CE}, {0, 1487, 0x25CF}, {0, 1488, 0x25D0}},
         {{0, 0, 66, 0x25},
          {0, 0, 67, 0xCD},
          {2, 3, 67, 0xCE},
          {4, 6, 67, 0xCF},
          {1, 0, 66, 0x25},
          {1, 0, 67, 0xD0}}},
    };
    for (const position_case &c : cases) {
        auto work = zeroed_work();
        for (const placed &p : c.in) {
            work[0].sample_planes[p.slot][0][p.n] = static_cast<uint8_t>(p.value & 0xFF);
            work[0].sample_planes[p.slot][1][p.n] = static_cast<uint8_t>(p.value >> 8);
        }
        shuffle_audio(c.dsf, c.rate, c.bits, work[0]);
        // Only the listed bytes are compared here; WholeImageMatchesReference covers the rest of
        // the image.
        for (const image_byte &o : c.out) {
            EXPECT_EQ(work[0].audio_image[o.q][o.b][o.i], o.value)
                << "dsf " << int{c.dsf} << " rate " << c.rate << " image[" << o.q << "][" << o.b
                << "][" << o.i << "]";
        }
    }
}

}  // namespace
}  // namespace dvmux
