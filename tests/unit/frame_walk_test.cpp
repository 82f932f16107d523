// The walk over the DIF channel blocks of a frame: order and size checks,
// what a call leaves written when it stops, TF1, identifiers, and that no
// byte outside the audio blocks of DIF channels carrying audio changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_builder.h"
#include "mux_call.h"

namespace dvmux_test {
namespace {

// A call whose audio goes to every DIF channel the frame may hold: DIF
// channel 0 only (IEC 61834 stereo), 0 and 1 (SMPTE 314M 50 Mb/s, four
// channels) or 0 to 3 (SMPTE 370M, eight channels).
struct filled_call {
    call_setup setup;
    std::vector<uint8_t> samples;
    uint32_t total;
};

filled_call stereo_call(uint8_t dsf, uint8_t video_format, uint8_t channels) {
    filled_call c{make_call(video_format, channels, 48000), {}, 0};
    const uint32_t n = dsf != 0 ? 1920 : 1600;
    c.total = n * channels;
    c.samples.assign(2u * c.total, 0);
    for (std::size_t i = 0; i < c.total; ++i) {
        put_le16(c.samples, 2 * i, static_cast<int16_t>(i * 7 + 1));
    }
    return c;
}

struct walk_case {
    std::string name;
    uint8_t dsf;
    std::vector<uint8_t> numbers;  // DIF channel numbers of the blocks built
    std::size_t frame_len;         // 0: the whole built frame
    uint8_t video_format;
    uint8_t channels;
    int32_t code;
    unsigned rewritten;  // DIF channel blocks whose audio blocks are rebuilt
    unsigned tf1;        // DIF channel blocks whose TF1 is written
};

void PrintTo(const walk_case &c, std::ostream *os) { *os << c.name; }

class FrameWalk : public ::testing::TestWithParam<walk_case> {};

TEST_P(FrameWalk, CodeAndWrittenBlocks) {
    const walk_case &w = GetParam();
    auto frame = build_frame(w.dsf, std::span<const uint8_t>(w.numbers));
    if (w.frame_len != 0) {
        frame.resize(w.frame_len);
    }
    // TF1 starts at the value a processed block must not keep, so that
    // every write shows.
    for (std::size_t d = 0; d < 4; ++d) {
        const std::size_t at = tf1_byte_offset(w.dsf, d);
        if (at < frame.size()) {
            const bool audio = (w.rewritten >> d & 1u) != 0;
            frame[at] = static_cast<uint8_t>(audio ? frame[at] | TF1_BIT : frame[at] & ~TF1_BIT);
        }
    }
    const auto before = frame;
    filled_call c = stereo_call(w.dsf, w.video_format, w.channels);
    ASSERT_EQ(mux(frame, c.samples, c.total, c.setup), w.code);

    EXPECT_EQ(first_forbidden_change(before, frame, w.dsf, w.rewritten, w.tf1), -1);
    for (std::size_t d = 0; d < 4; ++d) {
        if ((w.tf1 >> d & 1u) == 0) {
            continue;
        }
        const bool audio = (w.rewritten >> d & 1u) != 0;
        EXPECT_EQ(frame[tf1_byte_offset(w.dsf, d)] & TF1_BIT, audio ? 0 : TF1_BIT) << d;
    }
    for (std::size_t d = 0; d < 4; ++d) {
        if ((w.rewritten >> d & 1u) == 0) {
            continue;
        }
        const fsc_fsp f = fsc_fsp_of(static_cast<uint8_t>(d));
        for (std::size_t q = 0; q < sequences_per_channel(w.dsf); ++q) {
            for (std::size_t k = 0; k < 9; ++k) {
                const uint8_t *b = &frame[audio_block_offset(w.dsf, d, q, k)];
                ASSERT_EQ(b[0], 0x7F);
                ASSERT_EQ(b[1], q * 16 + f.fsc * 8u + f.fsp * 4u + 3) << d << " " << q;
                ASSERT_EQ(b[2], k);
            }
        }
    }
}

const walk_case WALK_CASES[] = {
    {"One525", 0, {0}, 0, 1, 2, DVMUX_OK, 0b1, 0b1},
    {"Two525", 0, {0, 1}, 0, 3, 4, DVMUX_OK, 0b11, 0b11},
    {"Four525", 0, {0, 1, 2, 3}, 0, 4, 8, DVMUX_OK, 0b1111, 0b1111},
    {"Four625", 1, {0, 1, 2, 3}, 0, 5, 8, DVMUX_OK, 0b1111, 0b1111},
    {"One625", 1, {0}, 0, 1, 2, DVMUX_OK, 0b1, 0b1},
    // A 625/50 header in 120000 bytes: the block would end past the buffer.
    {"One625In120000", 1, {0}, 120000, 1, 2, DVMUX_ERR_SHORT_BUFFER, 0, 0},
    {"Buffer79", 0, {0}, 79, 1, 2, DVMUX_ERR_SHORT_BUFFER, 0, 0},
    // One byte short of a whole DIF channel block.
    {"OneByteShort525", 0, {0}, 119999, 1, 2, DVMUX_ERR_SHORT_BUFFER, 0, 0},
    {"OneByteShort625", 1, {0}, 143999, 1, 2, DVMUX_ERR_SHORT_BUFFER, 0, 0},
    {"SecondOneByteShort", 1, {0, 1}, 287999, 3, 4, DVMUX_ERR_SHORT_BUFFER, 0b1, 0b1},
    {"Buffer80", 0, {0}, 80, 1, 2, DVMUX_ERR_SHORT_BUFFER, 0, 0},
    {"FirstIsChannel1", 0, {1}, 0, 1, 2, DVMUX_ERR_CHANNEL_ORDER, 0, 0},
    {"FirstIsChannel3", 0, {3, 1}, 0, 4, 8, DVMUX_ERR_CHANNEL_ORDER, 0, 0},
    {"SecondIsChannel2", 0, {0, 2}, 0, 3, 4, DVMUX_ERR_CHANNEL_ORDER, 0b1, 0b1},
    // 40 bytes after a complete DIF channel: too few for a header block.
    {"Tail40", 0, {0, 1}, 120040, 1, 2, DVMUX_ERR_SHORT_BUFFER, 0b1, 0b1},
    // 100 bytes: a header block, but not a whole DIF channel block; the
    // number is tested before the size.
    {"Tail100Channel1", 0, {0, 1}, 120100, 1, 2, DVMUX_ERR_SHORT_BUFFER, 0b1, 0b1},
    {"Tail100Channel2", 0, {0, 2}, 120100, 1, 2, DVMUX_ERR_CHANNEL_ORDER, 0b1, 0b1},
    {"FifthBlock", 0, {0, 1, 2, 3, 0}, 0, 4, 8, DVMUX_ERR_CHANNEL_ORDER, 0b1111, 0b1111},
    {"FifthBlock625", 1, {0, 1, 2, 3, 1}, 0, 5, 8, DVMUX_ERR_CHANNEL_ORDER, 0b1111, 0b1111},
    // Audio in DIF channel 0 only: the others get TF1 1 and nothing else.
    {"StereoInFourChannels", 0, {0, 1, 2, 3}, 0, 5, 2, DVMUX_OK, 0b1, 0b1111},
    // Three channels of SMPTE 370M reach DIF channel 1 only with one slot.
    {"ThreeOfEight", 1, {0, 1, 2, 3}, 0, 5, 3, DVMUX_OK, 0b11, 0b1111},
    // Audio for DIF channel 1 in a frame that ends after DIF channel 0.
    {"MissingChannel1", 0, {0}, 0, 3, 4, DVMUX_OK, 0b1, 0b1},
};

INSTANTIATE_TEST_SUITE_P(Cases, FrameWalk, ::testing::ValuesIn(WALK_CASES),
                         [](const auto &p) { return p.param.name; });

TEST(FrameWalkBuffer, EmptyOrShortBufferIsNeverTouched) {
    filled_call c = stereo_call(0, 1, 2);
    for (const uint32_t len : {0u, 1u, 79u}) {
        std::vector<uint8_t> frame(80, 0xA5);
        const auto before = frame;
        EXPECT_EQ(dv_muxaudio(frame.data(), len, c.samples.data(), c.total, &c.setup.settings,
                              &c.setup.video),
                  DVMUX_ERR_SHORT_BUFFER)
            << len;
        EXPECT_EQ(frame, before);
    }
    // Nothing is read: no frame at all is as good as a short one, and a
    // call refused by its parameters needs neither buffer.
    EXPECT_EQ(dv_muxaudio(nullptr, 0, c.samples.data(), c.total, &c.setup.settings, &c.setup.video),
              DVMUX_ERR_SHORT_BUFFER);
    c.setup.settings.channels = 0;
    EXPECT_EQ(dv_muxaudio(nullptr, 0, nullptr, 0, &c.setup.settings, &c.setup.video),
              DVMUX_ERR_CHANNELS);
}

// TF1 is bit 8 of header byte 5; the other seven bits and every other
// header byte keep their values, whatever they were.
TEST(FrameWalkTf1, OnlyBit8OfByte5Changes) {
    for (const uint8_t initial : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5A}, uint8_t{0xA5}}) {
        auto frame = build_frame(0, 2u);
        frame[5] = initial;
        frame[120000 + 5] = initial;
        const auto before = frame;
        // Audio in DIF channel 0 only.
        filled_call c = stereo_call(0, 3, 2);
        ASSERT_EQ(mux(frame, c.samples, c.total, c.setup), DVMUX_OK);
        EXPECT_EQ(frame[5], initial & 0x7F) << int{initial};
        EXPECT_EQ(frame[120000 + 5], initial | 0x80) << int{initial};
        for (const std::size_t h : {std::size_t{0}, std::size_t{120000}}) {
            for (std::size_t i = 0; i < 80; ++i) {
                if (i != 5) {
                    EXPECT_EQ(frame[h + i], before[h + i]) << h + i;
                }
            }
        }
    }
}

// Identifier bytes of rewritten audio blocks at known places, and the bits
// outside the identifier fields set to 1 whatever the block held: all
// zeros, all ones, the pattern, or a wrong SCT / Dseq / DBN.
TEST(FrameWalkIdentifiers, KnownPositionsAndGarbageBlocks) {
    auto frame = build_frame(1, 4u);
    for (std::size_t q = 0; q < 12; ++q) {
        for (std::size_t k = 0; k < 9; ++k) {
            uint8_t *b = &frame[audio_block_offset(1, 2, q, k)];
            std::memset(b, (q + k) % 2 != 0 ? 0x00 : 0xFF, 80);
            uint8_t *b3 = &frame[audio_block_offset(1, 3, q, k)];
            b3[0] = 0x1F;  // SCT 0
            b3[1] = static_cast<uint8_t>(((11 - q) << 4) | 0x0C);
            b3[2] = static_cast<uint8_t>(8 - k);
        }
    }
    filled_call c = stereo_call(1, 5, 8);
    ASSERT_EQ(mux(frame, c.samples, c.total, c.setup), DVMUX_OK);

    struct expected_id {
        std::size_t d, q, k;
        uint8_t bytes[3];
    };
    const expected_id ids[] = {
        {0, 0, 0, {0x7F, 0x07, 0x00}}, {1, 3, 1, {0x7F, 0x3F, 0x01}},
        {1, 9, 8, {0x7F, 0x9F, 0x08}}, {2, 11, 5, {0x7F, 0xB3, 0x05}},
        {3, 5, 2, {0x7F, 0x5B, 0x02}}, {2, 0, 1, {0x7F, 0x03, 0x01}},
    };
    for (const expected_id &e : ids) {
        const uint8_t *b = &frame[audio_block_offset(1, e.d, e.q, e.k)];
        EXPECT_EQ(b[0], e.bytes[0]);
        EXPECT_EQ(b[1], e.bytes[1]) << e.d << " " << e.q << " " << e.k;
        EXPECT_EQ(b[2], e.bytes[2]);
    }
    EXPECT_EQ(audio_block_offset(1, 1, 3, 1), 144000u + 37760u);
    // The last audio block of a 625/50 DIF channel starts at 142720.
    EXPECT_EQ(frame[142720 + 1], 0xB7);
    EXPECT_EQ(frame[142720 + 2], 8);
}

// Blocks with DBN 2, 5 to 8, DBN 0/1 of even and 3/4 of odd sequences carry
// no pack; all 72 data bytes come from the shuffle (zero where no sample
// lies), whatever the host had put there.
TEST(FrameWalkIdentifiers, NoPackBlocksAreFFAndSilentAudioIsZero) {
    for (const uint8_t dsf : {uint8_t{0}, uint8_t{1}}) {
        auto frame = build_frame(dsf, 1u);
        filled_call c = stereo_call(dsf, 1, 2);
        std::fill(c.samples.begin(), c.samples.end(), 0);
        ASSERT_EQ(mux(frame, c.samples, c.total, c.setup), DVMUX_OK);
        for (std::size_t q = 0; q < sequences_per_channel(dsf); ++q) {
            const std::size_t source = q % 2 != 0 ? 0 : 3;
            for (std::size_t k = 0; k < 9; ++k) {
                const uint8_t *b = &frame[audio_block_offset(dsf, 0, q, k)];
                if (k != source && k != source + 1) {
                    for (int i = 3; i < 8; ++i) {
                        ASSERT_EQ(b[i], 0xFF) << q << " " << k;
                    }
                }
                for (int i = 8; i < 80; ++i) {
                    ASSERT_EQ(b[i], 0) << q << " " << k << " " << i;
                }
            }
        }
    }
}

// Audio only in DIF channel 1 (SMPTE 314M 50 Mb/s, caller's map [1][0]),
// DIF channel 0 without audio. With two DIF channels in the frame, a count
// the AAUX test refuses stops the call at DIF channel 1, which is left
// exactly as it was, after DIF channel 0 got its TF1 1. With DIF channel 0
// alone no AAUX test runs: any count, 5 here, returns 0.
TEST(FrameWalkFailure, AauxFailureAndAauxNotReached) {
    struct case_ {
        unsigned blocks;
        uint32_t n;
        int32_t code;
    };
    for (const case_ k : {case_{2, 1601, DVMUX_ERR_SAMPLE_COUNT}, case_{1, 5, DVMUX_OK}}) {
        auto frame = build_frame(0, k.blocks);
        frame[5] &= 0x7F;
        const auto before = frame;
        call_setup c = make_call(3, 1, 48000);
        set_caller_map(c, {{1, 0}});
        std::vector<uint8_t> samples(2 * k.n, 0x11);
        ASSERT_EQ(mux(frame, samples, k.n, c), k.code);
        EXPECT_EQ(frame[5] & TF1_BIT, TF1_BIT);
        EXPECT_EQ(first_forbidden_change(before, frame, 0, 0, 0b01), -1);
    }
}

// Each DIF channel block takes its size and system from its own header: a
// 625/50 block followed by a 525/60 one, SMPTE 314M 50 Mb/s with 1920
// samples per channel, which 625/50 accepts and 525/60 refuses. With audio
// for DIF channel 0 only the call ends after both blocks with 0; with audio
// for both it writes DIF channel 0 and stops with 8 at DIF channel 1,
// leaving it as it was.
TEST(FrameWalkFailure, MixedSystemsEachBlockBySize) {
    for (const uint8_t channels : {uint8_t{2}, uint8_t{4}}) {
        auto frame = build_channel_block(1, 0, 1, 0);
        const auto second = build_channel_block(0, 1, 1, frame.size());
        frame.insert(frame.end(), second.begin(), second.end());
        frame[5] |= TF1_BIT;
        frame[144000 + 5] &= 0x7F;
        const auto before = frame;
        call_setup c = make_call(3, channels, 48000);
        std::vector<uint8_t> samples(2u * channels * 1920, 0x21);
        ASSERT_EQ(mux(frame, samples, channels * 1920u, c),
                  channels == 2 ? DVMUX_OK : DVMUX_ERR_SAMPLE_COUNT);

        // DIF channel 0, as 625/50: its 108 audio blocks and TF1 0.
        for (std::size_t i = 0; i < 144000; ++i) {
            if (!in_audio_block(1, i) && i != 5) {
                ASSERT_EQ(frame[i], before[i]) << i;
            }
        }
        EXPECT_EQ(frame[5], before[5] & 0x7F);
        EXPECT_EQ(frame[audio_block_offset(1, 0, 11, 8) + 1], 0xB7);
        const uint8_t *src = &frame[audio_block_offset(1, 0, 0, 3)];
        EXPECT_EQ(src[4] & 0x3F, 24);    // AF_SIZE 1920 - 1896
        EXPECT_EQ(src[6] & 0x20, 0x20);  // 50/60: 625/50
        // DIF channel 1: TF1 1 without audio, untouched when it refuses.
        for (std::size_t i = 144000; i < frame.size(); ++i) {
            if (channels == 4 || i != 144000 + 5) {
                ASSERT_EQ(frame[i], before[i]) << i;
            }
        }
        if (channels == 2) {
            EXPECT_EQ(frame[144000 + 5], before[144000 + 5] | TF1_BIT);
        }
    }
}

}  // namespace
}  // namespace dvmux_test
