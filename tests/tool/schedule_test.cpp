// Per-period sample counts: the fixed locked sequences, and the exact
// rational spreading of unlocked and 44.1 kHz audio over long runs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/audio_schedule.h"

using dvtool::audio_schedule;
using dvtool::samples_before_period;
using dvtool::samples_in_period;

namespace {

__extension__ typedef unsigned __int128 u128;

std::vector<uint32_t> first(const audio_schedule &s, unsigned n) {
    std::vector<uint32_t> v;
    for (unsigned k = 0; k < n; ++k) v.push_back(samples_in_period(s, k));
    return v;
}

TEST(Schedule, LockedSequencesAt525) {
    const audio_schedule s48{48000, false, false};
    const std::vector<uint32_t> seq48{1600, 1602, 1602, 1602, 1602};
    for (uint64_t start : {0ull, 5ull, 1000000ull, 5000000000ull}) {
        for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(samples_in_period(s48, start + i), seq48[i]);
        EXPECT_EQ(samples_before_period(s48, start), start / 5 * 8008);
    }
    const audio_schedule s32{32000, false, false};
    const std::vector<uint32_t> seq32{1066, 1068, 1068, 1068, 1068, 1068, 1068, 1068,
                                      1066, 1068, 1068, 1068, 1068, 1068, 1068};
    EXPECT_EQ(first(s32, 15), seq32);
    for (uint64_t start : {15ull, 150000ull, 15000000015ull})
        EXPECT_EQ(samples_in_period(s32, start + 8), 1066u);
    EXPECT_EQ(samples_before_period(s32, 15), 16016u);
    EXPECT_EQ(samples_before_period(s32, 15 * 1000003ull), 16016ull * 1000003ull);
    // The running total never strays from the ideal by two samples or more.
    for (uint64_t k = 0; k < 100000; ++k) {
        const double ideal = static_cast<double>(k) * 32000.0 * 1001.0 / 30000.0;
        EXPECT_LT(std::abs(static_cast<double>(samples_before_period(s32, k)) - ideal), 2.0) << k;
    }
}

TEST(Schedule, FixedCountsAt625) {
    for (bool unlocked : {false, true}) {
        EXPECT_EQ(first({48000, true, unlocked}, 3), (std::vector<uint32_t>{1920, 1920, 1920}));
        EXPECT_EQ(first({32000, true, unlocked}, 3), (std::vector<uint32_t>{1280, 1280, 1280}));
        EXPECT_EQ(first({44100, true, unlocked}, 3), (std::vector<uint32_t>{1764, 1764, 1764}));
    }
    EXPECT_EQ(samples_before_period({48000, true, false}, 90000), 90000ull * 1920);
}

// Unlocked and 44.1 kHz at 525/60: the total after k periods is
// floor(k * rate * 1001 / 30000) exactly, also far into a long stream, and
// each period takes one of the two neighbouring counts.
TEST(Schedule, RationalAccumulationHasNoDrift) {
    struct Mode {
        audio_schedule s;
        uint32_t lo, hi;
    };
    const Mode modes[] = {
        {{44100, false, false}, 1471, 1472},  // 44.1 kHz is unlocked whatever the flag says
        {{44100, false, true}, 1471, 1472},
        {{48000, false, true}, 1601, 1602},
        {{32000, false, true}, 1067, 1068},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.s.rate);
        uint64_t sum = 0;
        for (uint64_t k = 0; k < 200000; ++k) {
            const uint32_t n = samples_in_period(m.s, k);
            ASSERT_GE(n, m.lo);
            ASSERT_LE(n, m.hi);
            sum += n;
            ASSERT_EQ(sum, (k + 1) * m.s.rate * 1001 / 30000);
        }
        for (uint64_t k : {30000ull * 7, 123456789ull, 1ull << 40}) {
            const u128 exact = static_cast<u128>(k) * m.s.rate * 1001 / 30000;
            EXPECT_EQ(samples_before_period(m.s, k), static_cast<uint64_t>(exact)) << k;
        }
    }
    // An hour of 44.1 kHz at 29.97 frames/s: 107892 frames, 3599.9964 s.
    EXPECT_EQ(samples_before_period({44100, false, false}, 107892), 158759841u);
}

}  // namespace
