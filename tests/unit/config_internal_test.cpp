// Internal operations whose edge cases no call of dv_muxaudio reaches: the
// slot map filled for combinations the driver refuses first, the set
// entries as bits, and the AAUX tests for a stream type the walk never
// passes.
#include <gtest/gtest.h>

#include <bit>

#include "config/parameter_checks.h"
#include "config/slot_map.h"
#include "config/stream_type.h"
#include "dif/aaux_pack.h"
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
        EXPECT_EQ(fill_slot_map(c.type, c.channels, map), 0u)
            << int{c.type} << " " << int{c.channels};
        for (const auto &row : map) {
            for (const int32_t e : row) {
                EXPECT_EQ(e, 0);
            }
        }
    }
}

// Every combination of video format (0 to 255), rate and width against the
// table of dvmux.h: formats 1 to 5 and nothing else are known; the
// four-channel mode needs format 1 at 32 kHz with 12 bits; and the channel
// limit of the resulting stream is that of the table (2, 4, 2, 4, 8).
TEST(StreamType, EveryFormatRateAndWidth) {
    for (unsigned format = 0; format < 256; ++format) {
        for (const uint32_t rate : {0u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
            for (const int32_t bits : {0, 8, 12, 16, 20, 24}) {
                const stream_type t = stream_type_of(static_cast<uint8_t>(format), rate, bits);
                const bool four_channel_mode = format == 1 && rate == 32000 && bits == 12;
                unsigned limit = 0;
                switch (format) {
                    case DVMUX_VIDEO_IEC_25:
                        limit = four_channel_mode ? 4 : 2;
                        break;
                    case DVMUX_VIDEO_SMPTE_25:
                        limit = 2;
                        break;
                    case DVMUX_VIDEO_SMPTE_50:
                        limit = 4;
                        break;
                    case DVMUX_VIDEO_SMPTE_100A:
                    case DVMUX_VIDEO_SMPTE_100B:
                        limit = 8;
                        break;
                    default:
                        break;
                }
                EXPECT_EQ(stream_channel_limit(t), limit)
                    << "format " << format << " rate " << rate << " bits " << bits;
                EXPECT_EQ(t == STREAM_NONE, limit == 0) << format;
                EXPECT_EQ(t == STREAM_IEC_25_4CH, four_channel_mode)
                    << "format " << format << " rate " << rate << " bits " << bits;
            }
        }
    }
}

// The three tables of a stream type agree: the automatic layout of 1 to
// `limit` channels sets that many entries, each one the slot-map check
// allows, and one channel more than the limit is laid out nowhere.
TEST(StreamType, LimitLayoutAndAllowedSlotsAgree) {
    for (const stream_type t :
         {STREAM_IEC_25, STREAM_IEC_25_4CH, STREAM_314M_25, STREAM_314M_50, STREAM_370M_100}) {
        const uint8_t limit = stream_channel_limit(t);
        for (uint8_t channels = 1; channels <= limit + 1; ++channels) {
            int32_t map[4][4];
            const slot_bits set = fill_slot_map(t, channels, map);
            EXPECT_EQ(set, set_slots(map)) << int{t} << " " << int{channels};
            if (channels > limit) {
                EXPECT_EQ(set, 0u) << int{t};
                continue;
            }
            EXPECT_EQ(std::popcount(set), channels) << int{t} << " " << int{channels};
            EXPECT_EQ(check_slot_map(t, set, map), DVMUX_OK) << int{t} << " " << int{channels};
            EXPECT_EQ(check_slot_count(2u * channels, channels, set), DVMUX_OK);
        }
    }
}

// Only entries equal to 1 are set; each DIF channel's row and the count of
// set entries come from the bits.
TEST(SlotBits, RowsAndInputChannels) {
    const int32_t map[4][4] = {{0, 2, -1, 0}, {0, 0, 0, 1}, {2, 2, 2, 2}, {1, 1, 1, 1}};
    const slot_bits set = set_slots(map);
    EXPECT_EQ(set, 0xF080u);
    const uint32_t rows[4] = {0x0, 0x8, 0x0, 0xF};
    for (uint32_t d = 0; d < 4; ++d) {
        EXPECT_EQ(slot_row(set, d), rows[d]) << d;
    }
    EXPECT_EQ(count_set(set), 5u);
    EXPECT_EQ(count_set(0xFFFFu), 16u);
}

// The first failing test gives the code: the lock mode before the sample
// count, the sample count before the stream type, the rate before the
// width, for a stream type 2 rate that stream_type_of never produces.
TEST(AauxComputeValues, PrecedenceBeyondTheDriver) {
    struct aaux_case {
        stream_type type;
        uint32_t n;
        uint32_t rate;
        int32_t bits;
        int32_t unlocked;
        int32_t code;
    };
    const aaux_case cases[] = {
        {STREAM_314M_25, 5, 32000, 12, 1, DVMUX_ERR_LOCK_MODE},
        {STREAM_314M_25, 1600, 48000, 16, 0, DVMUX_OK},
        {STREAM_NONE, 1600, 48000, 16, 0, DVMUX_ERR_FORMAT},
        {STREAM_NONE, 1601, 48000, 16, 0, DVMUX_ERR_SAMPLE_COUNT},
        {STREAM_IEC_25_4CH, 1600, 22050, 12, 0, DVMUX_ERR_SAMPLE_RATE},
        {STREAM_IEC_25_4CH, 1600, 22050, 16, 0, DVMUX_ERR_SAMPLE_RATE},
        {STREAM_IEC_25_4CH, 1068, 32000, 16, 0, DVMUX_ERR_BITS},
    };
    for (const aaux_case &c : cases) {
        aaux_params p{};
        p.type = c.type;
        p.dsf = 0;
        p.samples_per_channel = c.n;
        p.sample_rate = c.rate;
        p.bits_per_sample = c.bits;
        p.unlocked_audio = c.unlocked;
        p.channels = 1;
        aaux_values values{};
        EXPECT_EQ(aaux_compute_values(p, values), c.code)
            << "type " << int{c.type} << " rate " << c.rate;
        aaux_packs packs{};
        EXPECT_EQ(aaux_compute_packs(p, packs), c.code)
            << "type " << int{c.type} << " rate " << c.rate;
    }
}

}  // namespace
}  // namespace dvmux
