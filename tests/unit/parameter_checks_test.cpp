// The checks of a call's parameters, in the order a call meets them:
// channel count and format, stride, slot count and sample-count
// divisibility, slot map shape, the per-channel limit of 1944, then the AAUX
// tests of the first DIF channel carrying audio (lock mode, per-frame count,
// rate, width). A failing call leaves the frame untouched, and the sample
// buffer too unless the 12-bit conversion has already run: then it holds
// exactly the 12-bit codes of the samples the call covers, every other byte
// as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_builder.h"
#include "mux_call.h"
#include "nonlinear12_reference.h"

namespace dvmux_test {
namespace {

struct entry {
    int d;
    int s;
    int32_t value;
};

struct check_case {
    std::string name;
    uint8_t video_format = 1;
    uint8_t channels = 2;
    uint32_t sample_rate = 48000;
    int32_t bits = 16;
    int32_t stride = 4;
    int32_t stride_floor = 0;
    int32_t unlocked = 0;
    bool caller_map = false;  // false: automatic slot map
    std::vector<entry> map;
    uint32_t total = 3200;
    uint8_t dsf = 0;
    int32_t code = DVMUX_OK;
    bool converted = false;  // the sample buffer holds 12-bit codes after the call
};

void PrintTo(const check_case &c, std::ostream *os) { *os << c.name; }

unsigned blocks_for(uint8_t video_format) {
    return video_format == 3 ? 2 : (video_format == 4 || video_format == 5) ? 4 : 1;
}

class ParameterChecks : public ::testing::TestWithParam<check_case> {};

TEST_P(ParameterChecks, CodeAndUntouchedBuffers) {
    const check_case &k = GetParam();
    call_setup c = make_call(k.video_format, k.channels, k.sample_rate, k.bits);
    c.settings.sample_stride = k.stride;
    c.settings.stride_floor = k.stride_floor;
    c.settings.unlocked_audio = k.unlocked;
    if (k.caller_map) {
        set_caller_map(c, {});
        for (const entry &e : k.map) {
            c.settings.slot_map[e.d][e.s] = e.value;
        }
    }
    auto frame = build_frame(k.dsf, blocks_for(k.video_format));
    const auto frame_before = frame;
    // Large enough for any stride up to 16; samples well away from the
    // codes that the 12-bit conversion leaves unchanged.
    std::vector<uint8_t> samples(16u * (k.total + 1), 0);
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        put_le16(samples, i, static_cast<int16_t>(20000 + i % 1000));
    }
    const auto samples_before = samples;

    EXPECT_EQ(mux(frame, samples, k.total, c), k.code);
    if (k.code != DVMUX_OK) {
        EXPECT_EQ(first_forbidden_change(frame_before, frame, k.dsf, 0, 0), -1);
    }
    auto expected = samples_before;
    if (k.converted) {
        // Every case that converts has sample frames that do not overlap:
        // each sample of the n frames becomes its code once.
        ASSERT_GE(k.stride, 2 * k.channels) << k.name;
        const uint32_t n = k.total / k.channels;
        for (uint32_t f = 0; f < n; ++f) {
            for (unsigned ch = 0; ch < k.channels; ++ch) {
                const std::size_t at =
                    std::size_t{f} * static_cast<std::size_t>(k.stride) + 2u * ch;
                put_le16(expected, at,
                         static_cast<int16_t>(reference_code(get_le16(samples_before, at))));
            }
        }
    }
    EXPECT_EQ(samples, expected);
}

std::vector<check_case> check_cases() {
    std::vector<check_case> v;
    auto add = [&v](check_case c) { v.push_back(std::move(c)); };
    const int32_t OK = DVMUX_OK;

    // Channel count and format.
    add({.name = "ZeroChannelsUnknownFormat",
         .video_format = 0,
         .channels = 0,
         .code = DVMUX_ERR_CHANNELS});
    add({.name = "ZeroChannels", .channels = 0, .total = 0, .code = DVMUX_ERR_CHANNELS});
    add({.name = "Format0", .video_format = 0, .channels = 1, .code = DVMUX_ERR_FORMAT});
    add({.name = "Format6", .video_format = 6, .channels = 1, .code = DVMUX_ERR_FORMAT});
    add({.name = "Format6NineChannels",
         .video_format = 6,
         .channels = 9,
         .code = DVMUX_ERR_FORMAT});
    add({.name = "ChannelsBeforeStride", .channels = 3, .stride = 1, .code = DVMUX_ERR_CHANNELS});
    // Video format 1 is the four-channel mode only at 32 kHz with 12 bits.
    add({.name = "Iec32k16BitThreeChannels",
         .channels = 3,
         .sample_rate = 32000,
         .code = DVMUX_ERR_CHANNELS});
    add({.name = "Iec48k12BitThreeChannels",
         .channels = 3,
         .bits = 12,
         .code = DVMUX_ERR_CHANNELS});

    // Stride.
    const std::pair<const char *, int32_t> bad_strides[] = {
        {"Stride1", 1},       {"Stride17", 17},         {"Stride0", 0},
        {"StrideMinus4", -4}, {"StrideMin", INT32_MIN}, {"StrideMax", INT32_MAX}};
    for (const auto &[name, s] : bad_strides) {
        add({.name = name, .stride = s, .code = DVMUX_ERR_STRIDE});
    }
    add({.name = "Stride2Overlapping", .stride = 2, .code = OK});
    add({.name = "Stride16", .stride = 16, .code = OK});
    add({.name = "Stride7Odd", .stride = 7, .code = OK});
    add({.name = "FloorAboveStride", .stride = 4, .stride_floor = 5, .code = DVMUX_ERR_STRIDE});
    add({.name = "FloorEqualsStride", .stride = 4, .stride_floor = 4, .code = OK});
    add({.name = "Floor17", .stride = 16, .stride_floor = 17, .code = DVMUX_ERR_STRIDE});
    add({.name = "NegativeFloorStride2", .stride = 2, .stride_floor = -100, .code = OK});
    add({.name = "NegativeFloorStride1",
         .stride = 1,
         .stride_floor = -100,
         .code = DVMUX_ERR_STRIDE});
    add({.name = "StrideBeforeSlotMap",
         .stride = 1,
         .caller_map = true,
         .map = {{0, 1, 1}, {0, 3, 1}},
         .code = DVMUX_ERR_STRIDE});

    // Slot count, then divisibility.
    add({.name = "EntryOf2IsNotSet",
         .caller_map = true,
         .map = {{0, 0, 1}, {0, 2, 2}},
         .code = DVMUX_ERR_SLOT_COUNT});
    add({.name = "ThreeSetTwoChannelsOddTotal",
         .video_format = 4,
         .caller_map = true,
         .map = {{0, 0, 1}, {0, 2, 1}, {1, 0, 1}},
         .total = 5,
         .code = DVMUX_ERR_SLOT_COUNT});
    add({.name = "OddTotal", .total = 5, .code = DVMUX_ERR_SAMPLE_COUNT});
    add({.name = "AutoMapOddTotal", .total = 3201, .code = DVMUX_ERR_SAMPLE_COUNT});
    // A total of 0 passes divisibility: the slot map test comes next.
    add({.name = "ZeroTotalReachesSlotMap",
         .caller_map = true,
         .map = {{0, 0, 1}, {0, 1, 1}},
         .total = 0,
         .code = DVMUX_ERR_SLOT_MAP});
    add({.name = "MinusOneIsNotSet",
         .channels = 1,
         .stride = 2,
         .caller_map = true,
         .map = {{0, 0, 1}, {0, 2, -1}, {0, 1, -1}},
         .total = 1600,
         .code = OK});

    // Slot map shape.
    auto one = [&add](std::string name, uint8_t video, std::vector<entry> map, int32_t code,
                      uint32_t rate = 48000, int32_t bits = 16, uint32_t n = 1600) {
        add({.name = std::move(name),
             .video_format = video,
             .channels = 1,
             .sample_rate = rate,
             .bits = bits,
             .stride = 2,
             .caller_map = true,
             .map = std::move(map),
             .total = n,
             .code = code,
             .converted = bits == 12 && code != DVMUX_ERR_SLOT_MAP});
    };
    one("Iec25Slot1", 1, {{0, 1, 1}}, DVMUX_ERR_SLOT_MAP);
    one("Iec25Slot2", 1, {{0, 2, 1}}, OK);
    one("Smpte25Slot3", 2, {{0, 3, 1}}, DVMUX_ERR_SLOT_MAP);
    one("Smpte25Row1", 2, {{1, 0, 1}}, DVMUX_ERR_SLOT_MAP);
    one("Smpte50Row1Slot0", 3, {{1, 0, 1}}, OK);
    one("Smpte50Row1Slot1", 3, {{1, 1, 1}}, DVMUX_ERR_SLOT_MAP);
    one("Smpte50Row2", 3, {{2, 0, 1}}, DVMUX_ERR_SLOT_MAP);
    one("Smpte100Row3Slot2", 4, {{3, 2, 1}}, OK);
    one("Smpte100Row3Slot3", 5, {{3, 3, 1}}, DVMUX_ERR_SLOT_MAP);
    one("FourChSlot1WithoutPartner", 1, {{0, 1, 1}}, DVMUX_ERR_SLOT_MAP, 32000, 12, 1068);
    one("FourChSlot1PartnerOf2", 1, {{0, 1, 1}, {0, 0, 2}}, OK, 32000, 12, 1068);
    one("FourChSlot3WithoutPartner", 1, {{0, 3, 1}}, DVMUX_ERR_SLOT_MAP, 32000, 12, 1068);
    one("FourChSlot3PartnerOfMinus1", 1, {{0, 3, 1}, {0, 2, -1}}, OK, 32000, 12, 1068);
    one("FourChRow1", 1, {{1, 0, 1}}, DVMUX_ERR_SLOT_MAP, 32000, 12, 1068);
    add({.name = "FourChPairFirstHalf",
         .sample_rate = 32000,
         .bits = 12,
         .caller_map = true,
         .map = {{0, 0, 1}, {0, 1, 1}},
         .total = 2 * 1068,
         .converted = true});
    add({.name = "FourChPairSecondHalf",
         .sample_rate = 32000,
         .bits = 12,
         .caller_map = true,
         .map = {{0, 2, 1}, {0, 3, 1}},
         .total = 2 * 1068,
         .converted = true});

    // The per-channel limit of 1944, before any conversion.
    add({.name = "N1945", .total = 2 * 1945, .code = DVMUX_ERR_SAMPLE_COUNT});
    add({.name = "N1945TwelveBit",
         .channels = 4,
         .sample_rate = 32000,
         .bits = 12,
         .stride = 8,
         .total = 4 * 1945,
         .code = DVMUX_ERR_SAMPLE_COUNT});
    add({.name = "N1944Unlocked625", .unlocked = 1, .total = 2 * 1944, .dsf = 1, .code = OK});

    // AAUX tests: lock mode first, then the sample count, the rate, the width.
    add({.name = "Smpte25Unlocked", .video_format = 2, .unlocked = 1, .code = DVMUX_ERR_LOCK_MODE});
    add({.name = "Smpte50UnlockedAllWrong",
         .video_format = 3,
         .sample_rate = 32000,
         .bits = 12,
         .unlocked = 1,
         .total = 10,
         .code = DVMUX_ERR_LOCK_MODE,
         .converted = true});
    add({.name = "Smpte100Unlocked2IsLocked", .video_format = 4, .unlocked = 2, .code = OK});
    add({.name = "SmpteCountBeforeRate",
         .video_format = 2,
         .sample_rate = 44100,
         .total = 2 * 1471,
         .code = DVMUX_ERR_SAMPLE_COUNT});
    add({.name = "SmpteRate44100",
         .video_format = 2,
         .sample_rate = 44100,
         .code = DVMUX_ERR_SAMPLE_RATE});
    add({.name = "SmpteRate32000",
         .video_format = 3,
         .sample_rate = 32000,
         .total = 2 * 1920,
         .dsf = 1,
         .code = DVMUX_ERR_SAMPLE_RATE});
    add({.name = "SmpteRateBeforeBits",
         .video_format = 5,
         .sample_rate = 32000,
         .bits = 12,
         .code = DVMUX_ERR_SAMPLE_RATE,
         .converted = true});
    add({.name = "Smpte12Bit",
         .video_format = 2,
         .bits = 12,
         .code = DVMUX_ERR_BITS,
         .converted = true});
    add({.name = "Smpte24Bit", .video_format = 4, .bits = 24, .code = DVMUX_ERR_BITS});
    add({.name = "Iec48k12Bit", .bits = 12, .code = DVMUX_ERR_BITS, .converted = true});
    add({.name = "Iec44kLocked",
         .sample_rate = 44100,
         .total = 2 * 1470,
         .code = DVMUX_ERR_LOCK_MODE});
    add({.name = "IecCountBeforeBits",
         .bits = 20,
         .total = 2 * 1601,
         .code = DVMUX_ERR_SAMPLE_COUNT});
    // A rate that DV does not know is refused where the rate is tested:
    // after the lock-mode and count tests, before the width.
    add({.name = "IecRate22050Locked", .sample_rate = 22050, .code = DVMUX_ERR_SAMPLE_RATE});
    add({.name = "IecRate22050AnyCount",
         .sample_rate = 22050,
         .unlocked = 1,
         .total = 2,
         .code = DVMUX_ERR_SAMPLE_RATE});
    add({.name = "IecRate0", .sample_rate = 0, .code = DVMUX_ERR_SAMPLE_RATE});
    add({.name = "IecRate22050BeforeBits",
         .sample_rate = 22050,
         .bits = 12,
         .code = DVMUX_ERR_SAMPLE_RATE,
         .converted = true});
    add({.name = "IecRate22050TooManySamples",
         .sample_rate = 22050,
         .total = 2 * 1945,
         .code = DVMUX_ERR_SAMPLE_COUNT});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, ParameterChecks, ::testing::ValuesIn(check_cases()),
                         [](const auto &p) { return p.param.name; });

// The channel limit of each stream type: 2 for IEC 61834 16-bit and SMPTE
// 314M 25 Mb/s, 4 for the 12-bit mode and SMPTE 314M 50 Mb/s, 8 for SMPTE
// 370M.
TEST(ChannelLimits, LimitPassesOneMoreFails) {
    struct limit_case {
        uint8_t video_format;
        uint32_t rate;
        int32_t bits;
        uint32_t n;
        uint8_t limit;
    };
    const limit_case cases[] = {
        {1, 48000, 16, 1600, 2}, {1, 32000, 12, 1068, 4}, {2, 48000, 16, 1600, 2},
        {3, 48000, 16, 1600, 4}, {4, 48000, 16, 1600, 8}, {5, 48000, 16, 1602, 8},
    };
    for (const limit_case &l : cases) {
        for (const unsigned channels : {unsigned{l.limit}, l.limit + 1u, 255u}) {
            call_setup c =
                make_call(l.video_format, static_cast<uint8_t>(channels), l.rate, l.bits);
            c.settings.sample_stride = 16;
            auto frame = build_frame(0, 4u);
            std::vector<uint8_t> samples(16u * l.n + 2u * channels, 0);
            const int32_t expected = channels == l.limit ? DVMUX_OK : DVMUX_ERR_CHANNELS;
            EXPECT_EQ(mux(frame, samples, l.n * channels, c), expected)
                << "video_format " << int{l.video_format} << " bits " << l.bits << " channels "
                << channels;
        }
    }
}

}  // namespace
}  // namespace dvmux_test
