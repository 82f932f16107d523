// The reference reader's sample positions against positions worked out by
// hand (shuffle_positions.txt), and on their own: over the whole capacity of
// the audio blocks no two indexes share a byte. The library's tables are
// checked against this reader elsewhere, so this file is what makes that
// check mean "the library follows the format".
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "reference_decode.h"

namespace dvmux_test {
namespace {

TEST(ReferencePositions, MatchTheHandWorkedFixture) {
    std::ifstream in(DVMUX_SHUFFLE_POSITIONS);
    ASSERT_TRUE(in) << DVMUX_SHUFFLE_POSITIONS;
    std::string line;
    unsigned rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        unsigned dsf = 0, n = 0, sequence = 0, block = 0, byte16 = 0;
        std::string byte12;
        ASSERT_TRUE(fields >> dsf >> n >> sequence >> block >> byte16 >> byte12) << line;
        const sample_position p16 = reference_position(static_cast<uint8_t>(dsf), n, 16);
        EXPECT_EQ(p16.sequence, sequence) << line;
        EXPECT_EQ(p16.block, block) << line;
        EXPECT_EQ(p16.byte, byte16) << line;
        if (byte12 != "-") {
            const sample_position p12 = reference_position(static_cast<uint8_t>(dsf), n, 12);
            EXPECT_EQ(p12.sequence, sequence) << line;
            EXPECT_EQ(p12.block, block) << line;
            EXPECT_EQ(p12.byte, static_cast<unsigned>(std::stoul(byte12))) << line;
        }
        ++rows;
    }
    EXPECT_GE(rows, 20u);
}

// Every rate's span fits: 16-bit indexes to the 48 kHz maximum and 12-bit
// pairs to the 32 kHz one land inside the 72 data bytes, each byte once.
TEST(ReferencePositions, EachByteOnceOverTheSpan) {
    for (const uint8_t dsf : {uint8_t{0}, uint8_t{1}}) {
        EXPECT_EQ(samples_per_half(dsf, 22050), 0u);
        for (const int bits : {16, 12}) {
            const unsigned span = samples_per_half(dsf, bits == 12 ? 32000 : 48000);
            const unsigned width = bits == 12 ? 3 : 2;
            bool used[6][9][80] = {};
            unsigned bytes = 0;
            for (unsigned n = 0; n < span; ++n) {
                const sample_position p = reference_position(dsf, n, bits);
                ASSERT_LT(p.sequence, dsf != 0 ? 6u : 5u);
                ASSERT_LT(p.block, 9u);
                ASSERT_GE(p.byte, 8u);
                ASSERT_LE(p.byte + width, 80u) << n;
                for (unsigned b = p.byte; b < p.byte + width; ++b) {
                    ASSERT_FALSE(used[p.sequence][p.block][b]) << int{dsf} << " " << n;
                    used[p.sequence][p.block][b] = true;
                    ++bytes;
                }
            }
            // Both spans fill the blocks of a half exactly.
            EXPECT_EQ(bytes, (dsf != 0 ? 6u : 5u) * 9u * 72u) << int{dsf} << " " << bits;
        }
    }
}

}  // namespace
}  // namespace dvmux_test
