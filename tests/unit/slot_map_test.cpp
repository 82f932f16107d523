// The automatic slot map: the layout written into the caller's record, its
// persistence after a failing call, and caller maps used as given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_builder.h"
#include "mux_call.h"

namespace dvmux_test {
namespace {

struct auto_case {
    uint8_t video_format;
    uint32_t rate;
    int32_t bits;
    uint32_t n;
    uint8_t channels;
    std::vector<slot> expected;
};

TEST(AutoSlotMap, LayoutPerStreamTypeAndChannelCount) {
    const std::vector<slot> linear = {{0, 0}, {0, 2}, {1, 0}, {1, 2},
                                      {2, 0}, {2, 2}, {3, 0}, {3, 2}};
    const std::vector<slot> paired = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
    std::vector<auto_case> cases;
    auto first = [](const std::vector<slot> &order, unsigned count) {
        return std::vector<slot>(order.begin(), order.begin() + count);
    };
    for (uint8_t ch = 1; ch <= 2; ++ch) {
        cases.push_back({1, 48000, 16, 1600, ch, first(linear, ch)});
        cases.push_back({2, 48000, 16, 1600, ch, first(linear, ch)});
    }
    for (uint8_t ch = 1; ch <= 4; ++ch) {
        // The 12-bit mode fills the first half's pair before the second half.
        cases.push_back({1, 32000, 12, 1068, ch, first(paired, ch)});
        cases.push_back({3, 48000, 16, 1602, ch, first(linear, ch)});
    }
    for (uint8_t ch = 1; ch <= 8; ++ch) {
        cases.push_back({4, 48000, 16, 1600, ch, first(linear, ch)});
        cases.push_back({5, 48000, 16, 1600, ch, first(linear, ch)});
    }
    for (const auto_case &a : cases) {
        call_setup c = make_call(a.video_format, a.channels, a.rate, a.bits);
        for (auto &row : c.settings.slot_map) {
            for (int32_t &e : row) {
                e = 1;  // everything set: the fill must clear it first
            }
        }
        auto frame = build_frame(0, 4u);
        std::vector<uint8_t> samples(2u * a.n * a.channels, 0);
        ASSERT_EQ(mux(frame, samples, a.n * a.channels, c), DVMUX_OK)
            << int{a.video_format} << " " << int{a.channels};
        int32_t expected[4][4] = {};
        for (const slot s : a.expected) {
            expected[s.d][s.s] = 1;
        }
        for (int d = 0; d < 4; ++d) {
            for (int s = 0; s < 4; ++s) {
                EXPECT_EQ(c.settings.slot_map[d][s], expected[d][s])
                    << "video_format " << int{a.video_format} << " bits " << a.bits << " channels "
                    << int{a.channels} << " entry [" << d << "][" << s << "]";
            }
        }
    }
}

// The filled map stays in the caller's record whatever the call returns;
// checks that come before the fill (channel count, format, stride) leave
// the record as it was.
TEST(AutoSlotMap, PersistsAfterFailingCall) {
    struct persist_case {
        const char *what;
        uint8_t video_format;
        uint8_t channels;
        int32_t stride;
        uint32_t total;
        int32_t code;
        bool filled;
    };
    const persist_case cases[] = {
        {"zero channels", 5, 0, 6, 0, DVMUX_ERR_CHANNELS, false},
        {"nine channels", 5, 9, 6, 9, DVMUX_ERR_CHANNELS, false},
        {"unknown format", 7, 3, 6, 3, DVMUX_ERR_FORMAT, false},
        {"bad stride", 5, 3, 17, 3, DVMUX_ERR_STRIDE, false},
        {"odd total", 5, 3, 6, 3 * 1600 + 1, DVMUX_ERR_SAMPLE_COUNT, true},
        {"n above 1944", 5, 3, 6, 3 * 1945, DVMUX_ERR_SAMPLE_COUNT, true},
        {"count refused by AAUX", 5, 3, 6, 3 * 1601, DVMUX_ERR_SAMPLE_COUNT, true},
    };
    for (const persist_case &p : cases) {
        call_setup c = make_call(p.video_format, p.channels, 48000);
        c.settings.sample_stride = p.stride;
        for (auto &row : c.settings.slot_map) {
            for (int32_t &e : row) {
                e = 1;
            }
        }
        auto frame = build_frame(0, 4u);
        std::vector<uint8_t> samples(2u * p.total + 64, 0);
        EXPECT_EQ(mux(frame, samples, p.total, c), p.code) << p.what;
        for (int d = 0; d < 4; ++d) {
            for (int s = 0; s < 4; ++s) {
                // Three channels of SMPTE 370M: [0][0], [0][2], [1][0].
                const bool set = (d == 0 && (s == 0 || s == 2)) || (d == 1 && s == 0);
                EXPECT_EQ(c.settings.slot_map[d][s], p.filled ? (set ? 1 : 0) : 1)
                    << p.what << " [" << d << "][" << s << "]";
            }
        }
    }
}

// With auto_slot_map other than 1 the caller's map is used and tested as
// given, and never written.
TEST(CallerSlotMap, UsedUnchanged) {
    for (const int32_t auto_value : {0, 2, -1}) {
        call_setup c = make_call(1, 1, 48000);
        c.settings.sample_stride = 2;
        c.settings.auto_slot_map = auto_value;
        c.settings.slot_map[0][2] = 1;  // the second half only
        c.settings.slot_map[3][3] = 7;
        c.settings.slot_map[2][1] = -1;
        const auto map_before = c.settings;
        auto frame = build_frame(0, 1u);
        std::vector<uint8_t> samples(2 * 1600, 0);
        ASSERT_EQ(mux(frame, samples, 1600, c), DVMUX_OK) << auto_value;
        EXPECT_EQ(std::memcmp(&map_before, &c.settings, sizeof c.settings), 0);
        // First half AUDIO MODE 15 (no channel), second half 2 (mono).
        EXPECT_EQ(frame[audio_block_offset(0, 0, 0, 3) + 5] & 0x0F, 15);
        EXPECT_EQ(frame[audio_block_offset(0, 0, 5, 0) + 5] & 0x0F, 2);

        c.settings.slot_map[0][1] = 1;  // slot 1 is refused for 16-bit streams
        c.settings.channels = 2;
        EXPECT_EQ(mux(frame, samples, 1600, c), DVMUX_ERR_SLOT_MAP) << auto_value;
    }
}

// Only the bytes the record names are read: reserved bytes full of ones
// change nothing, and no byte of the record other than slot_map is written.
TEST(SettingsRecord, ReservedBytesNeitherReadNorWritten) {
    call_setup plain = make_call(5, 8, 48000);
    call_setup noisy = plain;
    std::memset(noisy.settings.reserved0, 0xFF, sizeof noisy.settings.reserved0);
    std::memset(noisy.settings.reserved1, 0xFF, sizeof noisy.settings.reserved1);
    std::memset(noisy.settings.reserved2, 0xFF, sizeof noisy.settings.reserved2);
    std::memset(noisy.video.reserved0, 0xFF, sizeof noisy.video.reserved0);
    const call_setup noisy_before = noisy;
    auto frame_plain = build_frame(1, 4u);
    auto frame_noisy = frame_plain;
    std::vector<uint8_t> samples(16 * 1920);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<uint8_t>(i * 13);
    }
    auto samples_noisy = samples;
    ASSERT_EQ(mux(frame_plain, samples, 8 * 1920, plain), DVMUX_OK);
    ASSERT_EQ(mux(frame_noisy, samples_noisy, 8 * 1920, noisy), DVMUX_OK);
    EXPECT_EQ(frame_plain, frame_noisy);
    EXPECT_EQ(std::memcmp(noisy.settings.reserved2, noisy_before.settings.reserved2,
                          sizeof noisy.settings.reserved2),
              0);
    EXPECT_EQ(std::memcmp(&noisy.video, &noisy_before.video, sizeof noisy.video), 0);
}

}  // namespace
}  // namespace dvmux_test
