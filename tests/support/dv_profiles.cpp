/*
 * Holds the fixed tables behind the test suites and answers lookups in them. The mode list is
 * derived by pairing each DV profile with the audio formats of its video format and taking sample
 * counts from a table keyed by system and rate. The tables are function-local statics built on
 * first use, so the references handed out, and the profile pointers inside the modes, stay valid
 * between calls. A failed lookup records a test failure and returns the first entry.
 */
#include "dv_profiles.h"

#include <gtest/gtest.h>

#include "dvmux.h"
#include "frame_builder.h"

namespace dvmux_test {

const std::vector<dv_profile> &dv_profiles() {
    static const std::vector<dv_profile> profiles = {
        {"iec25_525", "iec25-525", DVMUX_VIDEO_IEC_25, 0, 1, 1, "720x480", "30000/1001", "yuv411p"},
        {"iec25_625", "iec25-625", DVMUX_VIDEO_IEC_25, 1, 1, 1, "720x576", "25", "yuv420p"},
        {"smpte25_525", "smpte25-525", DVMUX_VIDEO_SMPTE_25, 0, 1, 1, "720x480", "30000/1001",
         "yuv411p"},
        {"smpte25_625", "smpte25-625", DVMUX_VIDEO_SMPTE_25, 1, 1, 1, "720x576", "25", "yuv411p"},
        {"smpte50_525", "smpte50-525", DVMUX_VIDEO_SMPTE_50, 0, 2, 1, "720x480", "30000/1001",
         "yuv422p"},
        {"smpte50_625", "smpte50-625", DVMUX_VIDEO_SMPTE_50, 1, 2, 1, "720x576", "25", "yuv422p"},
        {"smpte100_1080_525", "smpte100-1080-525", DVMUX_VIDEO_SMPTE_100A, 0, 4, 1, "1280x1080",
         "30000/1001", "yuv422p"},
        {"smpte100_1080_625", "smpte100-1080-625", DVMUX_VIDEO_SMPTE_100A, 1, 4, 1, "1440x1080",
         "25", "yuv422p"},
        {"smpte100_720_525", "smpte100-720-525", DVMUX_VIDEO_SMPTE_100B, 0, 4, 2, "960x720",
         "60000/1001", "yuv422p"},
        {"smpte100_720_625", "smpte100-720-625", DVMUX_VIDEO_SMPTE_100B, 1, 4, 2, "960x720", "50",
         "yuv422p"},
    };
    return profiles;
}

const dv_profile &dv_profile_named(std::string_view name) {
    for (const dv_profile &p : dv_profiles()) {
        // Both spellings match by content, so "smpte50_625" and "smpte50-625" find the same entry.
        if (name == p.name || name == p.tool_name) return p;
    }
    // ADD_FAILURE() does not stop the test, so a valid reference still has to be returned; the
    // front entry serves because the table is not empty.
    ADD_FAILURE() << "no DV profile named " << name;
    return dv_profiles().front();
}

const dv_profile &dv_profile_of(uint8_t video_format, uint8_t dsf) {
    for (const dv_profile &p : dv_profiles()) {
        if (p.video_format == video_format && p.dsf == dsf) return p;
    }
    // The braces turn the uint8_t values into int; streamed as they are, they would print as
    // characters.
    ADD_FAILURE() << "no DV profile of video format " << int{video_format} << " and DSF "
                  << int{dsf};
    return dv_profiles().front();
}

bool is_720_line(const dv_profile &p) { return p.video_format == DVMUX_VIDEO_SMPTE_100B; }

// The division is exact for the table: a 720-line profile gives 4 / 2 = 2 blocks per frame, a
// 1080-line one 4 / 1 = 4.
unsigned dif_channels_per_frame(const dv_profile &p) {
    return p.dif_channels / p.frames_per_period;
}

// At 525/60 a channel block is 10 * 12000 = 120000 bytes, so a 720-line frame takes 240000 bytes
// and its two-frame period 480000.
std::size_t frame_bytes(const dv_profile &p) {
    return dif_channels_per_frame(p) * channel_block_bytes(p.dsf);
}

std::size_t period_bytes(const dv_profile &p) {
    return p.dif_channels * channel_block_bytes(p.dsf);
}

namespace {

// One row per system and sample rate. An empty locked list means that the rate has no locked mode.
// The rows are filled by position, so the field order matters.
struct rate_counts {
    uint8_t dsf;
    uint32_t sample_rate;
    uint32_t min, max;
    std::vector<uint32_t> locked;
    std::vector<uint32_t> unlocked;  // the extremes first, then near the rate
};

const std::vector<rate_counts> &count_table() {
    // 525/60 locked: five periods carry 8008 samples at 48 kHz, fifteen carry
    // 16016 at 32 kHz.
    static const std::vector<rate_counts> table = {
        {0,
         32000,
         1053,
         1080,
         {1066, 1068, 1068, 1068, 1068, 1068, 1068, 1068, 1066, 1068, 1068, 1068, 1068, 1068, 1068},
         {1053, 1080, 1067, 1068}},
        {0, 44100, 1452, 1489, {}, {1452, 1489, 1471, 1472, 1471, 1472}},
        {0, 48000, 1580, 1620, {1600, 1602, 1602, 1602, 1602}, {1580, 1620, 1601, 1602, 1603}},
        {1, 32000, 1264, 1296, {1280}, {1264, 1296, 1280}},
        {1, 44100, 1742, 1786, {}, {1742, 1786, 1764}},
        {1, 48000, 1896, 1944, {1920}, {1896, 1944, 1920}},
    };
    return table;
}

const rate_counts &counts_of(uint8_t dsf, uint32_t sample_rate) {
    for (const rate_counts &c : count_table()) {
        // Any nonzero DSF selects the 625/50 rows, whereas dv_profile_of() compares the value
        // exactly.
        if (c.dsf == (dsf != 0 ? 1 : 0) && c.sample_rate == sample_rate) return c;
    }
    ADD_FAILURE() << "no sample counts for DSF " << int{dsf} << " at " << sample_rate << " Hz";
    return count_table().front();
}

// Integer division drops the remainder, so 44100 becomes "44k". The three rates in the table still
// get distinct names.
std::string rate_name(uint32_t sample_rate) { return std::to_string(sample_rate / 1000) + "k"; }

}  // namespace

uint32_t min_samples(uint8_t dsf, uint32_t sample_rate) { return counts_of(dsf, sample_rate).min; }
uint32_t max_samples(uint8_t dsf, uint32_t sample_rate) { return counts_of(dsf, sample_rate).max; }
// The reference points into the static table, so callers may keep it.
const std::vector<uint32_t> &locked_counts(uint8_t dsf, uint32_t sample_rate) {
    return counts_of(dsf, sample_rate).locked;
}

const std::vector<stream_mode> &stream_modes() {
    // The lambda runs once, on the first call, and also triggers the building of the profile and
    // count tables.
    static const std::vector<stream_mode> modes = [] {
        struct audio {
            uint32_t sample_rate;
            int32_t bits;
            bool unlocked;
        };
        // 44.1 kHz is listed as unlocked alone: its locked list is empty, and a locked entry would
        // yield a mode without any counts.
        const audio iec[] = {{48000, 16, false}, {48000, 16, true}, {44100, 16, true},
                             {32000, 16, false}, {32000, 16, true}, {32000, 12, false},
                             {32000, 12, true}};
        const audio smpte[] = {{48000, 16, false}};
        std::vector<stream_mode> v;
        for (const dv_profile &p : dv_profiles()) {
            const bool is_iec = p.video_format == DVMUX_VIDEO_IEC_25;
            const audio *first = is_iec ? std::begin(iec) : std::begin(smpte);
            const audio *last = is_iec ? std::end(iec) : std::end(smpte);
            for (const audio *a = first; a != last; ++a) {
                // Two channels unless a later test raises it: 12-bit audio and 50 Mb/s video allow
                // four, and four DIF channels allow eight. An iec25 mode thus gets 2 at 16 bits
                // and 4 at 12 bits.
                uint8_t limit = 2;
                if (a->bits == 12 || p.video_format == DVMUX_VIDEO_SMPTE_50) limit = 4;
                if (p.dif_channels == 4) limit = 8;
                const rate_counts &c = counts_of(p.dsf, a->sample_rate);
                // Storing &p is sound because the loop variable is a reference into the static
                // profile table, which does not change after it is built. The counts are copied.
                // For 44.1 kHz in iec25_625 the name comes out as "iec25_625_44k_unlocked".
                v.push_back({&p, a->sample_rate, a->bits, a->unlocked, limit,
                             std::string(p.name) + "_" + rate_name(a->sample_rate) +
                                 (a->bits == 12 ? "_12bit" : "") + (a->unlocked ? "_unlocked" : ""),
                             a->unlocked ? c.unlocked : c.locked});
            }
        }
        return v;
    }();
    return modes;
}

const stream_mode &stream_mode_named(std::string_view name) {
    for (const stream_mode &m : stream_modes()) {
        if (name == m.name) return m;
    }
    ADD_FAILURE() << "no stream mode named " << name;
    return stream_modes().front();
}

// Four channels of "smpte50_625_48k" give "smpte50_625_48k_4ch"; the channel count is not checked
// against the mode's limit.
std::string case_name(const stream_mode &m, unsigned channels) {
    return m.name + "_" + std::to_string(channels) + "ch";
}

}  // namespace dvmux_test
