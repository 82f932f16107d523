// Whole calls of every stream type, system, rate, lock mode and channel
// count, with automatic and caller slot maps, 16-bit and 12-bit: every
// sample is read back from the frame through the independent reference
// reader, the source packs of both halves are checked field by field, TF1
// is checked, and nothing outside the rewritten audio blocks changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dv_profiles.h"
#include "frame_builder.h"
#include "mux_call.h"
#include "nonlinear12_reference.h"
#include "reference_decode.h"

namespace dvmux_test {
namespace {

struct trip_case {
    std::string name;
    uint8_t video_format;
    uint32_t rate;
    int32_t bits;
    uint8_t dsf;
    int32_t unlocked;
    uint8_t channels;
    uint32_t n;
    int32_t stride;
    std::vector<slot> caller_map;  // empty: automatic
};

void PrintTo(const trip_case &c, std::ostream *os) { *os << c.name; }

// The input sample of channel j in sample frame i: a ramp of a different
// step per channel, with full-scale values at indexes 7 to 9.
int16_t input_sample(unsigned j, unsigned i) {
    if (i == 7) {
        return -32768;
    }
    if (i == 8) {
        return 32767;
    }
    if (i == 9) {
        return -32767;
    }
    return static_cast<int16_t>(static_cast<uint16_t>(i * (37 + 2 * j) + j * 4099 + 1));
}

// The sample the frame must carry for an input sample.
int expected_in_frame(int16_t x, int32_t bits) {
    if (bits == 12) {
        return reference_code(x);
    }
    return x == -32768 ? -32767 : x;
}

// A loud call that fills every sample plane and every byte of the audio
// image of all four DIF channels: run first from the same place as the
// call under test, it leaves its working data where the next call's will
// be, so silence that the next call owes shows up as stale samples if the
// library relies on leftover memory.
void loud_call() {
    call_setup c = make_call(4, 8, 48000);
    auto frame = build_frame(1, 4u);
    std::vector<uint8_t> samples(16u * 1920, 0x5A);
    ASSERT_EQ(mux(frame, samples, 8 * 1920, c), DVMUX_OK);
}

class RoundTrip : public ::testing::TestWithParam<trip_case> {};

TEST_P(RoundTrip, EverySampleReadsBack) {
    const trip_case &t = GetParam();
    call_setup c = make_call(t.video_format, t.channels, t.rate, t.bits);
    c.settings.unlocked_audio = t.unlocked;
    c.settings.sample_stride = t.stride;
    if (!t.caller_map.empty()) {
        set_caller_map(c, {});
        for (const slot s : t.caller_map) {
            c.settings.slot_map[s.d][s.s] = 1;
        }
    }
    const unsigned blocks = dv_profile_of(t.video_format, t.dsf).dif_channels;
    auto frame = build_frame(t.dsf, blocks);
    const auto before = frame;
    std::vector<uint8_t> samples(sample_extent(t.n, t.channels, t.stride), 0xEE);
    for (unsigned i = 0; i < t.n; ++i) {
        for (unsigned j = 0; j < t.channels; ++j) {
            put_le16(samples, i * static_cast<std::size_t>(t.stride) + 2 * j, input_sample(j, i));
        }
    }
    const auto samples_before = samples;
    loud_call();
    ASSERT_EQ(mux(frame, samples, t.n * t.channels, c), DVMUX_OK);
    if (t.bits == 16) {
        EXPECT_EQ(samples, samples_before);  // 16-bit calls only read
    }

    // Input channel of each slot: the set entries in row-major order.
    int channel_of[4][4];
    int next = 0;
    unsigned rewritten = 0;
    for (unsigned d = 0; d < 4; ++d) {
        for (unsigned s = 0; s < 4; ++s) {
            channel_of[d][s] = c.settings.slot_map[d][s] == 1 ? next++ : -1;
            if (channel_of[d][s] >= 0 && d < blocks) {
                rewritten |= 1u << d;
            }
        }
    }
    ASSERT_EQ(next, t.channels);
    EXPECT_EQ(first_forbidden_change(before, frame, t.dsf, rewritten, (1u << blocks) - 1), -1);

    const unsigned span = samples_per_half(t.dsf, t.rate);
    // Audio data bytes that carry a sample index of the span; every other
    // data byte of a rewritten block must be zero.
    const std::size_t sequences = sequences_per_channel(t.dsf);
    std::vector<bool> carries(sequences * 9 * 80, false);
    for (unsigned i = 0; i < span; ++i) {
        const sample_position p = reference_position(t.dsf, i, t.bits);
        for (std::size_t half = 0; half < 2; ++half) {
            const std::size_t q = p.sequence + half * sequences / 2;
            for (unsigned b = 0; b < (t.bits == 12 ? 3u : 2u); ++b) {
                carries[(q * 9 + p.block) * 80 + p.byte + b] = true;
            }
        }
    }
    for (unsigned d = 0; d < blocks; ++d) {
        const bool audio = (rewritten >> d & 1u) != 0;
        EXPECT_EQ(frame[tf1_byte_offset(t.dsf, d)] & TF1_BIT, audio ? 0 : TF1_BIT) << d;
        if (!audio) {
            continue;
        }
        for (std::size_t q = 0; q < sequences; ++q) {
            for (std::size_t k = 0; k < 9; ++k) {
                const uint8_t *block = &frame[audio_block_offset(t.dsf, d, q, k)];
                for (std::size_t b = 8; b < 80; ++b) {
                    if (!carries[(q * 9 + k) * 80 + b]) {
                        ASSERT_EQ(block[b], 0) << "DIF channel " << d << " sequence " << q
                                               << " block " << k << " byte " << b;
                    }
                }
            }
        }
        for (unsigned half = 0; half < 2; ++half) {
            const half_samples got = decode_half(frame, t.dsf, d, half, t.rate, t.bits);
            const int members = t.bits == 12 ? 2 : 1;
            for (int m = 0; m < members; ++m) {
                const int j = channel_of[d][2 * half + static_cast<unsigned>(m)];
                const std::vector<int16_t> &plane = m == 0 ? got.first : got.second;
                ASSERT_EQ(plane.size(), span);
                for (unsigned i = 0; i < span; ++i) {
                    const int want =
                        (j < 0 || i >= t.n)
                            ? 0
                            : expected_in_frame(input_sample(static_cast<unsigned>(j), i), t.bits);
                    ASSERT_EQ(plane[i], want) << "DIF channel " << d << " half " << half
                                              << " member " << m << " index " << i;
                }
            }
            // The source pack of the half in its first sequence: audio
            // block 3 of an even sequence, block 0 of an odd one.
            const std::size_t q = half != 0 ? (t.dsf != 0 ? 6 : 5) : 0;
            const std::size_t source_block = q % 2 != 0 ? 0 : 3;
            const aaux_pack src = read_pack(&frame[audio_block_offset(t.dsf, d, q, source_block)]);
            const bool half_set = channel_of[d][2 * half] >= 0 || channel_of[d][2 * half + 1] >= 0;
            const unsigned smp = t.rate == 48000 ? 0 : t.rate == 44100 ? 1 : 2;
            const unsigned stype = t.video_format == 3 ? 2 : t.video_format >= 4 ? 3 : 0;
            EXPECT_EQ(src[0], 0x50);
            EXPECT_EQ(src[1] >> 7, t.unlocked == 1 ? 1 : 0);
            EXPECT_EQ(src[1] & 0x3F, t.n - min_samples(t.dsf, t.rate));
            EXPECT_EQ((src[2] & 0x0F) == 15, !half_set) << "AUDIO MODE, half " << half;
            EXPECT_EQ(src[3] >> 5 & 1, t.dsf);
            EXPECT_EQ(src[3] & 0x1F, stype);
            EXPECT_EQ(src[4] >> 3 & 7, smp);
            EXPECT_EQ(src[4] & 7, t.bits == 12 ? 1 : 0);
            const aaux_pack ctl =
                read_pack(&frame[audio_block_offset(t.dsf, d, q, source_block + 1)]);
            EXPECT_EQ(ctl[0], 0x51);
        }
    }
}

std::vector<trip_case> trip_cases() {
    // Caller's slot maps tried in every mode of a stream type, besides the
    // automatic map with every channel count up to the limit.
    struct maps {
        uint8_t video_format;
        int32_t bits;
        std::vector<std::vector<slot>> caller_maps;
    };
    const maps by_stream[] = {
        {DVMUX_VIDEO_IEC_25, 16, {{{0, 2}}}},
        {DVMUX_VIDEO_IEC_25,
         12,
         {{{0, 2}}, {{0, 0}, {0, 2}}, {{0, 2}, {0, 3}}, {{0, 0}, {0, 2}, {0, 3}}}},
        {DVMUX_VIDEO_SMPTE_25, 16, {{{0, 2}}}},
        {DVMUX_VIDEO_SMPTE_50, 16, {{{1, 2}}, {{1, 0}, {0, 2}}, {{0, 2}, {1, 0}, {1, 2}}}},
        {DVMUX_VIDEO_SMPTE_100A, 16, {{{3, 2}}, {{3, 2}, {1, 0}, {2, 2}}}},
        {DVMUX_VIDEO_SMPTE_100B, 16, {{{0, 2}, {1, 0}, {1, 2}, {2, 0}, {3, 2}}}},
    };
    std::vector<trip_case> v;
    // Every mode of every profile of the table.
    for (const stream_mode &m : stream_modes()) {
        const uint8_t dsf = m.profile->dsf;
        const auto count = [&](uint8_t channels) -> uint32_t {
            if (m.unlocked) {
                return max_samples(dsf, m.sample_rate);
            }
            // 525/60 has two locked counts: odd channel counts take the
            // smaller, even ones the larger.
            const std::vector<uint32_t> &locked = locked_counts(dsf, m.sample_rate);
            return dsf != 0 || channels % 2 != 0 ? locked.front() : locked[1];
        };
        const int32_t unlocked = m.unlocked ? 1 : 0;
        for (uint8_t ch = 1; ch <= m.max_channels; ++ch) {
            v.push_back({case_name(m, ch),
                         m.profile->video_format,
                         m.sample_rate,
                         m.bits,
                         dsf,
                         unlocked,
                         ch,
                         count(ch),
                         static_cast<int32_t>(2 * ch),
                         {}});
        }
        for (const maps &s : by_stream) {
            if (s.video_format != m.profile->video_format || s.bits != m.bits) {
                continue;
            }
            for (const auto &map : s.caller_maps) {
                const auto ch = static_cast<uint8_t>(map.size());
                std::string name = m.name + "_map";
                for (const slot e : map) {
                    name += std::to_string(e.d) + std::to_string(e.s);
                }
                // An odd stride with padding between sample frames.
                v.push_back({name, m.profile->video_format, m.sample_rate, m.bits, dsf, unlocked,
                             ch, count(ch), std::min(2 * ch + 1, 16), map});
            }
        }
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip, ::testing::ValuesIn(trip_cases()),
                         [](const auto &p) { return p.param.name; });

}  // namespace
}  // namespace dvmux_test
