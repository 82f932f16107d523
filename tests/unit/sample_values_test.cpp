// Every 16-bit input value through whole calls: in 16-bit calls each value
// reaches the frame unchanged except -32768 (0x8000, DV's 16-bit error
// code), which is written as -32767, and the caller's buffer is only read;
// in 12-bit calls the caller's buffer holds each value's code, never the
// 12-bit error code -2048, and the frame carries that code.
#include <gtest/gtest.h>

#include <vector>

#include "frame_builder.h"
#include "mux_call.h"
#include "nonlinear12_reference.h"
#include "reference_decode.h"

namespace dvmux_test {
namespace {

// Input value number v (0 to 65535) of the whole range.
int16_t value_of(unsigned v) { return static_cast<int16_t>(static_cast<uint16_t>(v + 0x8000)); }

TEST(SampleValues, Every16BitValue) {
    // Two channels at 625/50, 48 kHz, unlocked, 1944 samples each: 3888
    // values per call.
    const unsigned per_call = 2 * 1944;
    for (unsigned first = 0; first < 65536; first += per_call) {
        std::vector<uint8_t> samples(2 * per_call);
        for (unsigned i = 0; i < per_call; ++i) {
            put_le16(samples, 2 * i, value_of((first + i) % 65536));
        }
        const auto before = samples;
        call_setup c = make_call(1, 2, 48000);
        c.settings.unlocked_audio = 1;
        auto frame = build_frame(1, 1u);
        ASSERT_EQ(mux(frame, samples, per_call, c), DVMUX_OK);
        ASSERT_EQ(samples, before);
        for (unsigned half = 0; half < 2; ++half) {
            const half_samples got = decode_half(frame, 1, 0, half, 48000, 16);
            for (unsigned i = 0; i < 1944; ++i) {
                const int x = value_of((first + 2 * i + half) % 65536);
                ASSERT_EQ(got.first[i], x == -32768 ? -32767 : x) << "input " << x;
            }
        }
    }
}

TEST(SampleValues, Every12BitCode) {
    // Four channels at 525/60, 32 kHz, unlocked, 1080 samples each.
    const unsigned per_call = 4 * 1080;
    for (unsigned first = 0; first < 65536; first += per_call) {
        std::vector<uint8_t> samples(2 * per_call);
        for (unsigned i = 0; i < per_call; ++i) {
            put_le16(samples, 2 * i, value_of((first + i) % 65536));
        }
        call_setup c = make_call(1, 4, 32000, 12);
        c.settings.unlocked_audio = 1;
        auto frame = build_frame(0, 1u);
        ASSERT_EQ(mux(frame, samples, per_call, c), DVMUX_OK);
        for (unsigned i = 0; i < per_call; ++i) {
            const int x = value_of((first + i) % 65536);
            ASSERT_EQ(get_le16(samples, 2 * i), reference_code(x)) << "input " << x;
        }
        // Input channels 0 to 3 are the pairs (slot 0, slot 1) of the first
        // half and (slot 2, slot 3) of the second.
        for (unsigned half = 0; half < 2; ++half) {
            const half_samples got = decode_half(frame, 0, 0, half, 32000, 12);
            for (unsigned i = 0; i < 1080; ++i) {
                const unsigned base = first + 4 * i + 2 * half;
                ASSERT_EQ(got.first[i], reference_code(value_of(base % 65536))) << i;
                ASSERT_EQ(got.second[i], reference_code(value_of((base + 1) % 65536))) << i;
            }
        }
    }
    // The most negative inputs are stored as -2047, bytes 01 F8.
    std::vector<uint8_t> samples(4, 0);
    put_le16(samples, 0, -32768);
    put_le16(samples, 2, -32642);
    call_setup c = make_call(1, 2, 32000, 12);
    auto frame = build_frame(0, 1u);
    EXPECT_EQ(mux(frame, samples, 2, c), DVMUX_ERR_SAMPLE_COUNT);  // converted, then refused
    EXPECT_EQ(samples, (std::vector<uint8_t>{0x01, 0xF8, 0x01, 0xF8}));
}

}  // namespace
}  // namespace dvmux_test
