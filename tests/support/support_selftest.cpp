// Checks of the test support itself: a builder or reference reader that is
// wrong would make every suite that uses it prove nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "frame_builder.h"
#include "reference_decode.h"

namespace dvmux_test {
namespace {

TEST(FrameBuilder, HeaderFieldsAndPattern) {
    for (const uint8_t dsf : {uint8_t{0}, uint8_t{1}}) {
        const auto frame = build_frame(dsf, {0, 1, 2, 3});
        ASSERT_EQ(frame.size(), 4 * channel_block_bytes(dsf));
        for (uint8_t d = 0; d < 4; ++d) {
            const uint8_t *h = frame.data() + d * channel_block_bytes(dsf);
            const fsc_fsp f = fsc_fsp_of(d);
            EXPECT_EQ((h[1] >> 3) & 1, f.fsc) << int{d};
            EXPECT_EQ((h[1] >> 2) & 1, f.fsp) << int{d};
            EXPECT_EQ(h[3] >> 7, dsf);
            // Outside the header fields every byte is the pattern.
            EXPECT_EQ(h[1] & 0xF3, pattern_byte(d * channel_block_bytes(dsf) + 1) & 0xF3);
            EXPECT_EQ(h[3] & 0x7F, pattern_byte(d * channel_block_bytes(dsf) + 3) & 0x7F);
            EXPECT_EQ(h[5], pattern_byte(d * channel_block_bytes(dsf) + 5));
        }
        EXPECT_EQ(frame[1000], pattern_byte(1000));
    }
    // The pattern is not degenerate: every byte value occurs in a block.
    bool seen[256] = {};
    for (std::size_t i = 0; i < 120000; ++i) {
        seen[pattern_byte(i)] = true;
    }
    for (const bool s : seen) {
        EXPECT_TRUE(s);
    }
}

TEST(FrameBuilder, AudioBlockGeometry) {
    EXPECT_EQ(audio_block_offset(0, 0, 0, 0), 480u);
    EXPECT_EQ(audio_block_offset(0, 1, 3, 1), 120000u + 37760u);
    EXPECT_EQ(audio_block_offset(0, 0, 9, 8), 118720u);
    EXPECT_EQ(audio_block_offset(1, 0, 11, 8), 142720u);
    for (const uint8_t dsf : {uint8_t{0}, uint8_t{1}}) {
        std::size_t audio = 0;
        for (std::size_t i = 0; i < channel_block_bytes(dsf); ++i) {
            audio += in_audio_block(dsf, i) ? 1u : 0u;
        }
        EXPECT_EQ(audio, 9 * sequences_per_channel(dsf) * DIF_BLOCK_BYTES);
    }
    EXPECT_TRUE(in_audio_block(0, 480));
    EXPECT_TRUE(in_audio_block(0, 559));
    EXPECT_FALSE(in_audio_block(0, 479));
    EXPECT_FALSE(in_audio_block(0, 560));
    EXPECT_FALSE(in_audio_block(0, 10720 + 1280));  // no tenth audio block
}

TEST(FrameBuilder, ForbiddenChangeFinder) {
    const auto before = build_frame(0, 2u);
    auto after = before;
    after[audio_block_offset(0, 1, 2, 3) + 10] ^= 1;
    after[tf1_byte_offset(0, 0)] ^= TF1_BIT;
    EXPECT_EQ(first_forbidden_change(before, after, 0, 0b10, 0b01), -1);
    EXPECT_EQ(first_forbidden_change(before, after, 0, 0b01, 0b01),
              static_cast<std::ptrdiff_t>(audio_block_offset(0, 1, 2, 3) + 10));
    after[tf1_byte_offset(0, 0)] ^= 0x01;  // not TF1
    EXPECT_EQ(first_forbidden_change(before, after, 0, 0b11, 0b11), 5);
}

TEST(ReferenceDecode, ReadsHandPlacedSamples) {
    std::vector<uint8_t> block(channel_block_bytes(0), 0);
    // Sample 1 of the first half: sequence 2, block 3, byte 8; its
    // second-half twin five sequences on.
    block[audio_block_in_channel(2, 3) + 8] = 0x12;
    block[audio_block_in_channel(2, 3) + 9] = 0x34;
    block[audio_block_in_channel(7, 3) + 8] = 0x80;
    block[audio_block_in_channel(7, 3) + 9] = 0x01;
    // Sample 45: sequence 0, block 0, byte 10.
    block[audio_block_in_channel(0, 0) + 10] = 0xFF;
    block[audio_block_in_channel(0, 0) + 11] = 0xFE;
    const half_samples first = decode_half(block.data(), 0, 0, 48000, 16);
    const half_samples second = decode_half(block.data(), 0, 1, 48000, 16);
    ASSERT_EQ(first.first.size(), 1620u);
    EXPECT_TRUE(first.second.empty());
    EXPECT_EQ(first.first[1], 0x1234);
    EXPECT_EQ(first.first[45], -2);
    EXPECT_EQ(first.first[0], 0);
    EXPECT_EQ(second.first[1], -32767);

    // 12-bit pair X = -1348 (0xABC), Y = 291 (0x123) as AB 12 C3 at the
    // position of index 0 of the 625/50 second half (sequence 6).
    std::vector<uint8_t> block625(channel_block_bytes(1), 0);
    const uint8_t pair[3] = {0xAB, 0x12, 0xC3};
    std::memcpy(&block625[audio_block_in_channel(6, 0) + 8], pair, 3);
    const half_samples p = decode_half(block625.data(), 1, 1, 32000, 12);
    ASSERT_EQ(p.first.size(), 1296u);
    EXPECT_EQ(p.first[0], -1348);
    EXPECT_EQ(p.second[0], 291);
}

TEST(ReferenceDecode, PackReader) {
    uint8_t block[80] = {};
    const uint8_t pack[5] = {0x50, 0x58, 0x00, 0xE0, 0xC0};
    std::memcpy(block + 3, pack, 5);
    EXPECT_EQ(read_pack(block), (aaux_pack{0x50, 0x58, 0x00, 0xE0, 0xC0}));
}

}  // namespace
}  // namespace dvmux_test
