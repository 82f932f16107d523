// Internal operations whose edge cases no call of dv_muxaudio reaches: the
// slot map filled for combinations the driver refuses first, and the AAUX
// tests for a DIF channel number or stream type the walk never passes.
#include <gtest/gtest.h>

#include "config/parameter_checks.h"
#include "config/slot_map.h"
#include "config/stream_type.h"
#include "dif/aaux_values.h"
#include "dvmux.h"

namespace dvmux {
namespace {

TEST(FillSlotMap, UnknownCombinationsLeaveMapEmpty) {
    struct empty_case {
        stream_type type;
        uint8_t channels;
    };
    const empty_case cases[] = {
        {STREAM_IEC_25, 0},  {STREAM_IEC_25, 3},   {STREAM_IEC_25_4CH, 5}, {STREAM_314M_25, 3},
        {STREAM_314M_50, 5}, {STREAM_370M_100, 9}, {STREAM_NONE, 1},       {0, 2}};
    for (const empty_case &c : cases) {
        int32_t map[4][4];
        for (auto &row : map) {
            for (int32_t &e : row) {
                e = 1;
            }
        }
        fill_slot_map(c.type, c.channels, map);
        EXPECT_EQ(count_set_slots(map), 0u) << int{c.type} << " " << int{c.channels};
        for (const auto &row : map) {
            for (const int32_t e : row) {
                EXPECT_EQ(e, 0);
            }
        }
    }
}

TEST(StreamType, FromVideoFormatRateAndBits) {
    struct type_case {
        uint8_t video_format;
        uint32_t rate;
        int32_t bits;
        stream_type expected;
    };
    const type_case cases[] = {
        {1, 32000, 12, STREAM_IEC_25_4CH}, {1, 32000, 16, STREAM_IEC_25},
        {1, 48000, 12, STREAM_IEC_25},     {1, 44100, 12, STREAM_IEC_25},
        {2, 32000, 12, STREAM_314M_25},    {3, 48000, 16, STREAM_314M_50},
        {4, 48000, 16, STREAM_370M_100},   {5, 32000, 12, STREAM_370M_100},
        {0, 48000, 16, STREAM_NONE},       {6, 48000, 16, STREAM_NONE},
        {255, 32000, 12, STREAM_NONE},
    };
    for (const type_case &c : cases) {
        EXPECT_EQ(stream_type_of(c.video_format, c.rate, c.bits), c.expected)
            << int{c.video_format} << " " << c.rate << " " << c.bits;
    }
    const int32_t rows[][4] = {{0, 2, -1, 0}, {0, 0, 0, 1}, {2, 2, 2, 2}, {1, 1, 1, 1}};
    const bool audio[] = {false, true, false, true};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dif_channel_has_audio(rows[i]), audio[i]) << i;
    }
}

// The first failing test gives the code: the DIF channel number before the
// lock mode, the sample count before the stream type, the rate before the
// width, for a stream type 2 rate that stream_type_of never produces.
TEST(AauxComputeValues, PrecedenceBeyondTheDriver) {
    const int32_t row[4] = {1, 0, 0, 0};
    struct aaux_case {
        uint8_t d;
        stream_type type;
        uint32_t n;
        uint32_t rate;
        int32_t bits;
        int32_t unlocked;
        int32_t code;
    };
    const aaux_case cases[] = {
        {4, STREAM_314M_25, 5, 32000, 12, 1, DVMUX_ERR_DIF_CHANNEL},
        {3, STREAM_314M_25, 1600, 48000, 16, 0, DVMUX_OK},
        {0, STREAM_NONE, 1600, 48000, 16, 0, DVMUX_ERR_FORMAT},
        {0, STREAM_NONE, 1601, 48000, 16, 0, DVMUX_ERR_SAMPLE_COUNT},
        {0, STREAM_IEC_25_4CH, 1600, 22050, 12, 0, DVMUX_ERR_SAMPLE_RATE},
        {0, STREAM_IEC_25_4CH, 1600, 22050, 16, 0, DVMUX_ERR_SAMPLE_RATE},
        {0, STREAM_IEC_25_4CH, 1068, 32000, 16, 0, DVMUX_ERR_BITS},
    };
    for (const aaux_case &c : cases) {
        aaux_params p{};
        p.dif_channel = c.d;
        p.type = c.type;
        p.dsf = 0;
        p.samples_per_channel = c.n;
        p.slot_row = row;
        p.sample_rate = c.rate;
        p.bits_per_sample = c.bits;
        p.unlocked_audio = c.unlocked;
        p.channels = 1;
        dif_id id{};
        aaux_values values[2] = {};
        EXPECT_EQ(aaux_compute_values(p, id, values), c.code)
            << "d " << int{c.d} << " type " << int{c.type} << " rate " << c.rate;
    }
}

}  // namespace
}  // namespace dvmux
