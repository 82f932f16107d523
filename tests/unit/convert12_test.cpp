// The in-place 12-bit conversion of the caller's buffer by a 12-bit call:
// which words, each at most once, within the extent the gathering reads,
// and the converted buffer surviving a failing call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_builder.h"
#include "mux_call.h"
#include "nonlinear12_reference.h"

namespace dvmux_test {
namespace {

// A 12-bit four-channel call at 525/60, 32 kHz, unlocked, n = 1080 (or as
// given), over a sample buffer followed by canary bytes.
struct converted_call {
    std::vector<uint8_t> samples;
    std::vector<uint8_t> before;
    std::size_t extent;
    int32_t code;
    std::vector<uint8_t> frame_before;
    std::vector<uint8_t> frame;
};

converted_call run_12bit(uint8_t channels, int32_t stride, uint32_t n, int32_t unlocked,
                         const std::vector<int16_t> &leading = {}) {
    converted_call r;
    r.extent = sample_extent(n, channels, stride);
    r.samples.resize(r.extent + 32);
    for (std::size_t i = 0; i < r.samples.size(); ++i) {
        // Every value is changed by the conversion except a few small ones,
        // and neighbouring bytes differ.
        r.samples[i] = static_cast<uint8_t>(0x5B + i * 0x47);
    }
    for (std::size_t i = 0; i < leading.size(); ++i) {
        put_le16(r.samples, 2 * i, leading[i]);
    }
    r.before = r.samples;
    call_setup c = make_call(1, channels, 32000, 12);
    c.settings.sample_stride = stride;
    c.settings.unlocked_audio = unlocked;
    r.frame = build_frame(0, 1u);
    r.frame_before = r.frame;
    r.code = mux(r.frame, r.samples, n * channels, c);
    return r;
}

TEST(Convert12, ContiguousFramesAreConvertedExactly) {
    const std::vector<int16_t> leading = {1000, -1000, -32768, 32767, -1, 0, -513, 16384};
    const converted_call r = run_12bit(4, 8, 1080, 1, leading);
    ASSERT_EQ(r.code, DVMUX_OK);
    ASSERT_EQ(r.extent, 4320u * 2);
    // Exactly the first 4320 words, each once; the canaries after them kept.
    for (std::size_t w = 0; w < 4320; ++w) {
        ASSERT_EQ(get_le16(r.samples, 2 * w), reference_code(get_le16(r.before, 2 * w)))
            << "word " << w;
    }
    for (std::size_t i = r.extent; i < r.samples.size(); ++i) {
        ASSERT_EQ(r.samples[i], r.before[i]) << i;
    }
    const uint8_t bytes[][2] = {{0xF4, 0x02}, {0x0B, 0xFD}, {0x01, 0xF8}, {0xFF, 0x07},
                                {0xFF, 0xFF}, {0x00, 0x00}, {0xFF, 0xFD}, {0x00, 0x07}};
    for (std::size_t i = 0; i < std::size(bytes); ++i) {
        EXPECT_EQ(r.samples[2 * i], bytes[i][0]) << "sample " << i;
        EXPECT_EQ(r.samples[2 * i + 1], bytes[i][1]) << "sample " << i;
    }
}

// Expected buffer after converting each word at most once: in the order
// of frames and channels, a word is converted unless one of its bytes was
// already converted for an earlier word. Bytes of no word stay as they are.
std::vector<uint8_t> expected_conversion(std::vector<uint8_t> buf, uint8_t channels, int32_t stride,
                                         uint32_t n) {
    std::vector<bool> done(buf.size(), false);
    for (uint32_t f = 0; f < n; ++f) {
        for (unsigned j = 0; j < channels; ++j) {
            const std::size_t p = f * static_cast<std::size_t>(stride) + 2 * j;
            if (done[p] || done[p + 1]) {
                continue;
            }
            put_le16(buf, p, static_cast<int16_t>(reference_code(get_le16(buf, p))));
            done[p] = done[p + 1] = true;
        }
    }
    return buf;
}

TEST(Convert12, StridesAndOverlappingFrames) {
    struct stride_case {
        uint8_t channels;
        int32_t stride;
    };
    const stride_case cases[] = {
        // Gaps between frames: bytes 4 to 7 of each 2-channel frame stay.
        {2, 8},
        {1, 3},
        {3, 16},
        {4, 9},
        // Overlapping frames, even and odd strides.
        {2, 2},
        {2, 3},
        {3, 2},
        {3, 3},
        {3, 4},
        {3, 5},
        {4, 2},
        {4, 3},
        {4, 4},
        {4, 5},
        {4, 6},
        {4, 7},
    };
    for (const stride_case &s : cases) {
        const converted_call r = run_12bit(s.channels, s.stride, 1080, 1);
        ASSERT_EQ(r.code, DVMUX_OK);
        const auto want = expected_conversion(r.before, s.channels, s.stride, 1080);
        for (std::size_t i = 0; i < r.samples.size(); ++i) {
            ASSERT_EQ(r.samples[i], want[i])
                << "channels " << int{s.channels} << " stride " << s.stride << " byte " << i
                << " of extent " << r.extent;
        }
    }
}

// The conversion happens before the AAUX tests, so a call refused there
// leaves the buffer converted (and the frame untouched); a call with no
// sample frame converts nothing.
TEST(Convert12, ConvertedBufferSurvivesFailure) {
    const converted_call refused = run_12bit(2, 4, 1067, 0);  // 1067 is not a locked count
    ASSERT_EQ(refused.code, DVMUX_ERR_SAMPLE_COUNT);
    EXPECT_EQ(refused.samples, expected_conversion(refused.before, 2, 4, 1067));
    EXPECT_EQ(refused.frame, refused.frame_before);

    const converted_call empty = run_12bit(2, 4, 0, 0);
    ASSERT_EQ(empty.code, DVMUX_ERR_SAMPLE_COUNT);
    EXPECT_EQ(empty.samples, empty.before);
    EXPECT_EQ(empty.frame, empty.frame_before);
}

}  // namespace
}  // namespace dvmux_test
