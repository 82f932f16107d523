// Real decoders read what dvmux wrote.
//
// Each case makes a short video-only clip with FFmpeg's dvvideo encoder,
// muxes known PCM into every audio period through the exported
// dv_muxaudio(), and decodes the result with FFmpeg (one audio stream at a
// time, as signed 16-bit PCM) and, for the 25 Mb/s streams, with libdv. The
// decoded samples must equal what was written, sample for sample, in the
// channel order the decoder reports. Where a decoder cannot read a mode, the
// case states what it does instead, so a change in either the library or the
// decoder shows up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "decoders.h"
#include "dv_profiles.h"
#include "dvmux.h"
#include "files.h"
#include "fixtures.h"
#include "frame_builder.h"
#include "mux_call.h"

namespace {

using namespace dvmux_test;

// The PCM muxed into every case: a ramp per channel with its own slope and
// offset, broken every 50 samples by full-scale values. -32768 is written as
// -32767 by the library (0x8000 is the 16-bit error code).
int16_t test_sample(unsigned ch, uint32_t t) {
    switch (t % 50) {
        case 7:
            return 32767;
        case 8:
            return -32768;
        case 9:
            return -32767;
        case 10:
            return static_cast<int16_t>(-1 - static_cast<int>(ch));
        default:
            return static_cast<int16_t>(
                static_cast<uint16_t>((ch + 1) * 7919u + t * (97u + 26u * ch)));
    }
}

int16_t as_written16(int16_t x) { return x == -32768 ? int16_t{-32767} : x; }

// 16-bit to 12-bit nonlinear code, written from the segment rule: -512..511
// unchanged; positive segment m (1..6) covers 2^(8+m)..2^(9+m)-1 and gives
// (x >> m) + 256m; negative segment m covers -2^(9+m)..-2^(8+m)-1 and gives
// ((x + 1) >> m) - 256m - 1; the code never goes below -2047 (0x800 is the
// 12-bit error code).
int compress12(int x) {
    if (x >= -512 && x <= 511) return x;
    for (int m = 1; m <= 6; ++m) {
        if (x >= (1 << (8 + m)) && x <= (1 << (9 + m)) - 1) return (x >> m) + 256 * m;
        if (x >= -(1 << (9 + m)) && x <= -(1 << (8 + m)) - 1) {
            return std::max(((x + 1) >> m) - 256 * m - 1, -2047);
        }
    }
    return 0;  // not reached for 16-bit input
}

// The 12-to-16-bit expansion: a positive code of segment m (512..1791 step
// 256 per segment) goes back to the lowest value of its interval, a negative
// code to its one's-complement mirror, so expand(-y-1) == -expand(y)-1.
int expand12(int y) {
    if (y >= -512 && y <= 511) return y;
    if (y > 0) {
        const int m = y / 256 - 1;
        return (y - 256 * m) << m;
    }
    const int z = -y - 1;
    const int m = z / 256 - 1;
    return -((z - 256 * m) << m) - 1;
}

struct mux_case {
    const stream_mode *mode;
    unsigned channels;
    unsigned periods;  // consecutive periods, their counts cycling through the mode's
    // The caller's slot map; none: the library lays the channels out.
    const int32_t (*slot_map)[4][4] = nullptr;
    const char *map_name = "";

    const dv_profile &profile() const { return *mode->profile; }
};

mux_case of(const char *mode, unsigned channels, unsigned periods,
            const int32_t (*slot_map)[4][4] = nullptr, const char *map_name = "") {
    return {&stream_mode_named(mode), channels, periods, slot_map, map_name};
}

std::string case_name(const mux_case &c) {
    return dvmux_test::case_name(*c.mode, c.channels) + c.map_name;
}

void PrintTo(const mux_case &c, std::ostream *os) { *os << case_name(c); }

// A clip with audio: the file, the samples each input channel should decode
// to, the slot map the library filled, and the count of every period.
struct muxed_clip {
    std::string path;
    std::vector<uint8_t> bytes;
    std::vector<std::vector<int16_t>> expected;  // [input channel][sample]
    int32_t slot_map[4][4] = {};
    std::vector<uint32_t> period_counts;
    size_t period_bytes = 0;
    // The muxed file stays in the build folder only when the test failed,
    // for a look with ffprobe or a hex viewer.
    ~muxed_clip() {
        if (!path.empty() && !::testing::Test::HasFailure()) std::filesystem::remove(path);
    }
};

// In a 720-line clip FFmpeg numbers the DIF channels of every frame 0 and 1.
// The second frame of each audio period becomes DIF channels 2 and 3, as
// FFmpeg's demuxer expects: it sends the audio of a frame whose first DIF
// block carries DIF channel 2 to its third and fourth audio streams.
void number_720_line_period(uint8_t *period, const dv_profile &p) {
    const size_t block = channel_block_bytes(p.dsf);
    for (uint8_t d = 2; d < 4; ++d) {
        for (size_t off = 0; off < block; off += DIF_BLOCK_BYTES)
            set_dif_channel(period + d * block + off, d);
    }
}

::testing::AssertionResult make_muxed_clip(const mux_case &c, muxed_clip &out) {
    // Tests run in parallel: the file names carry the test's own name, so
    // that two tests muxing the same case never share a file.
    const dv_profile &p = c.profile();
    const std::string base = suite_dir("decoder") + "/" + current_test_name() + "-" + case_name(c);
    const unsigned frames = c.periods * p.frames_per_period;
    out.bytes = video_frames(p, frames);
    if (out.bytes.size() != frames * frame_bytes(p)) {
        return ::testing::AssertionFailure()
               << "FFmpeg made " << out.bytes.size() << " bytes, expected " << frames
               << " frames of " << frame_bytes(p);
    }
    out.period_bytes = period_bytes(p);
    out.expected.assign(c.channels, {});
    uint32_t t = 0;
    for (unsigned i = 0; i < c.periods; ++i) {
        uint8_t *period = out.bytes.data() + i * out.period_bytes;
        if (is_720_line(p)) number_720_line_period(period, p);
        const uint32_t n = c.mode->counts[i % c.mode->counts.size()];
        out.period_counts.push_back(n);
        std::vector<int16_t> pcm(size_t{n} * c.channels);
        for (uint32_t k = 0; k < n; ++k, ++t) {
            for (unsigned ch = 0; ch < c.channels; ++ch)
                pcm[k * c.channels + ch] = test_sample(ch, t);
        }
        const std::vector<int16_t> input = pcm;

        call_setup call = make_call(*c.mode, static_cast<uint8_t>(c.channels));
        if (c.slot_map) set_caller_map(call, *c.slot_map);
        const dv_mux_settings &s = call.settings;
        const int32_t code = dv_muxaudio(period, static_cast<uint32_t>(out.period_bytes),
                                         pcm.data(), n * c.channels, &call.settings, &call.video);
        if (code != DVMUX_OK) {
            return ::testing::AssertionFailure()
                   << "dv_muxaudio returned " << code << " in period " << i;
        }
        std::memcpy(out.slot_map, s.slot_map, sizeof out.slot_map);
        for (size_t k = 0; k < input.size(); ++k) {
            const unsigned ch = static_cast<unsigned>(k % c.channels);
            if (c.mode->bits == 12) {
                // A 12-bit call leaves the codes in the caller's buffer.
                const int code12 = compress12(input[k]);
                if (pcm[k] != code12) {
                    return ::testing::AssertionFailure()
                           << "12-bit code of " << input[k] << " (period " << i << ", sample "
                           << k / c.channels << ", channel " << ch << ") is " << pcm[k]
                           << ", expected " << code12;
                }
                out.expected[ch].push_back(static_cast<int16_t>(expand12(code12)));
            } else {
                out.expected[ch].push_back(as_written16(input[k]));
            }
        }
    }
    out.path = base + ".dv";
    if (!write_file(out.path, out.bytes)) {
        return ::testing::AssertionFailure() << "cannot write " << out.path;
    }
    return ::testing::AssertionSuccess();
}

// Input channel carried by each slot, -1 for none: input channels go to the
// set entries of the slot map in row-major order.
std::vector<std::vector<int>> slot_owners(const int32_t (&map)[4][4]) {
    std::vector<std::vector<int>> owner(4, std::vector<int>(4, -1));
    int next = 0;
    for (int d = 0; d < 4; ++d) {
        for (int s = 0; s < 4; ++s) {
            if (map[d][s] == 1) owner[static_cast<size_t>(d)][static_cast<size_t>(s)] = next++;
        }
    }
    return owner;
}

bool carries_audio(const int32_t (&map)[4][4], unsigned d) {
    return std::any_of(map[d], map[d] + 4, [](int32_t e) { return e == 1; });
}

size_t total(const std::vector<uint32_t> &counts) {
    size_t n = 0;
    for (uint32_t c : counts) n += c;
    return n;
}

// Compares one decoded stereo stream with the two sources expected in its
// left and right channels (nullptr: silence; `fill` gives the value expected
// where the library wrote nothing).
::testing::AssertionResult same_stereo(const std::vector<int16_t> &decoded,
                                       const std::vector<int16_t> *left,
                                       const std::vector<int16_t> *right, size_t samples,
                                       int16_t left_fill, int16_t right_fill) {
    if (decoded.size() != 2 * samples) {
        return ::testing::AssertionFailure()
               << "decoded " << decoded.size() / 2 << " samples per channel, expected " << samples;
    }
    for (size_t k = 0; k < samples; ++k) {
        const int16_t want[2] = {left ? (*left)[k] : left_fill, right ? (*right)[k] : right_fill};
        for (size_t side = 0; side < 2; ++side) {
            if (decoded[2 * k + side] != want[side]) {
                return ::testing::AssertionFailure()
                       << (side ? "right" : "left") << " channel, sample " << k << ": decoded "
                       << decoded[2 * k + side] << ", expected " << want[side];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// FFmpeg's encoder fills the audio blocks it writes with 0xFF bytes; where
// dvmux writes no audio (a DIF channel whose slot-map row is empty), those
// bytes stay and FFmpeg's demuxer reads them as samples of -1.
constexpr int16_t kEncoderFill = -1;

class FFmpegReads : public ::testing::TestWithParam<mux_case> {};

// FFmpeg 5.1 reads 720-line 50 Hz audio in another sample order than the
// IEC 61834 625/50 shuffle that dvmux writes (and that FFmpeg itself reads in
// every 625/50 stream of the other profiles): the counts and streams come out
// right, the order does not. Its reading matches a 625/50 block table walked
// with the 525/60 step of 45 samples per byte pair, which sends two sample
// indexes to one place.
bool ffmpeg_reads_in_order(const dv_profile &p) { return !(is_720_line(p) && p.dsf == 1); }

// What FFmpeg decodes from one half of a 720-line 50 Hz DIF channel whose
// samples were written in the 625/50 shuffle order. At 625/50 the DIF
// sequence q (0..5) and audio block b (0..8) of a half carry the sample
// indexes base + 54 j, j = 0..35, at byte 8 + 2 j, where base (0..53) is the
// index with n mod 3 = b / 3, (n mod 54) / 18 = b mod 3 and
// (n / 3 + 2 (n mod 3)) mod 6 = q. FFmpeg takes the byte pair j of that block
// as sample base + 45 j, walking sequences, then blocks, then byte pairs, a
// later byte overwriting an earlier one; indexes past the frame's count are
// dropped and indexes nobody reaches stay 0. `beyond` is what the bytes past
// the written count hold.
std::vector<int16_t> ffmpeg_720_50_reading(const std::vector<int16_t> &written,
                                           const std::vector<uint32_t> &counts, int16_t beyond) {
    std::vector<int16_t> out;
    size_t from = 0;
    for (uint32_t count : counts) {
        std::vector<int16_t> period(count, 0);
        for (unsigned q = 0; q < 6; ++q) {
            for (unsigned b = 0; b < 9; ++b) {
                unsigned base = 0;
                while (!(base % 3 == b / 3 && (base % 54) / 18 == b % 3 &&
                         (base / 3 + 2 * (base % 3)) % 6 == q)) {
                    ++base;
                }
                for (unsigned j = 0; j < 36; ++j) {
                    const unsigned k = base + 45 * j, n = base + 54 * j;
                    if (k < count) period[k] = n < count ? written[from + n] : beyond;
                }
            }
        }
        out.insert(out.end(), period.begin(), period.end());
        from += count;
    }
    return out;
}

// 16-bit audio: FFmpeg reports one stereo stream per DIF channel the profile
// has (one for 25 Mb/s, two for 50 Mb/s, four for 100 Mb/s), the first half
// of the DIF channel's sequences (slot 0) as left, the second half (slot 2)
// as right.
TEST_P(FFmpegReads, EverySampleInEveryStream) {
    const mux_case &c = GetParam();
    muxed_clip clip;
    ASSERT_TRUE(make_muxed_clip(c, clip));
    int probed = 0;
    const auto streams = ffprobe_audio(clip.path, &probed);
    ASSERT_EQ(probed, 0) << "ffprobe failed on " << clip.path;
    if (!carries_audio(clip.slot_map, 0)) {
        // FFmpeg's demuxer looks for the AAUX source pack in DIF channel 0
        // only: with no audio there it reports no audio stream at all,
        // whatever the other DIF channels carry.
        EXPECT_TRUE(streams.empty()) << streams.size() << " streams";
        return;
    }
    const dv_profile &p = c.profile();
    const unsigned difs = p.dif_channels;
    ASSERT_EQ(streams.size(), difs);
    const auto owner = slot_owners(clip.slot_map);
    const size_t samples = total(clip.period_counts);
    for (unsigned k = 0; k < difs; ++k) {
        SCOPED_TRACE("stream " + std::to_string(k));
        EXPECT_EQ(streams[k].channels, 2u);
        EXPECT_EQ(streams[k].sample_rate, c.mode->sample_rate);
        int status = 0;
        const auto decoded = ffmpeg_audio(clip.path, k, &status);
        const bool written = carries_audio(clip.slot_map, k);
        if (is_720_line(p) && k >= 2 && !carries_audio(clip.slot_map, 2)) {
            // The second frame of the period is read like a frame of its
            // own: with no AAUX source pack in its first DIF channel (2),
            // FFmpeg decodes nothing for streams 2 and 3, even when DIF
            // channel 3 carries audio.
            EXPECT_TRUE(decoded.empty()) << decoded.size() << " samples";
            EXPECT_NE(status, 0);
            continue;
        }
        ASSERT_EQ(status, 0) << "ffmpeg failed on " << clip.path;
        const int l = owner[k][0], r = owner[k][2];
        const int16_t fill = written ? int16_t{0} : kEncoderFill;
        const auto exact = same_stereo(
            decoded, l >= 0 ? &clip.expected[static_cast<size_t>(l)] : nullptr,
            r >= 0 ? &clip.expected[static_cast<size_t>(r)] : nullptr, samples, fill, fill);
        if (ffmpeg_reads_in_order(p)) {
            EXPECT_TRUE(exact);
        } else {
            // Not the shuffle order, but exactly FFmpeg's reading of it.
            EXPECT_FALSE(exact) << "FFmpeg now reads 720-line 50 Hz audio in order";
            const std::vector<int16_t> silence(samples, written ? int16_t{0} : kEncoderFill);
            const auto as_read = [&](int ch) {
                return ffmpeg_720_50_reading(
                    ch >= 0 ? clip.expected[static_cast<size_t>(ch)] : silence, clip.period_counts,
                    fill);
            };
            const auto left = as_read(l), right = as_read(r);
            EXPECT_TRUE(same_stereo(decoded, &left, &right, samples, 0, 0));
        }
    }
}

const int32_t kSecondHalfOnly[4][4] = {{0, 0, 1, 0}};
const int32_t kDif1Only[4][4] = {{0, 0, 0, 0}, {1, 0, 1, 0}};
const int32_t kScattered[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, {1, 0, 1, 0}};
const int32_t kSparse[4][4] = {{0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 1, 0}};

std::vector<mux_case> sixteen_bit_cases() {
    // Each row: a mode, the channel counts muxed in it, the periods.
    struct row {
        const char *mode;
        std::vector<unsigned> channels;
        unsigned periods;
    };
    const row rows[] = {
        // IEC 61834 25 Mb/s: 1 or 2 channels, locked 48 and 32 kHz,
        // unlocked 48, 44.1 and 32 kHz.
        {"iec25_525_48k", {1, 2}, 10},
        {"iec25_525_32k", {2}, 15},
        {"iec25_525_48k_unlocked", {2}, 5},
        {"iec25_525_44k_unlocked", {2}, 6},
        {"iec25_525_32k_unlocked", {1}, 4},
        {"iec25_625_48k", {1, 2}, 6},
        {"iec25_625_32k", {2}, 6},
        {"iec25_625_48k_unlocked", {2}, 5},
        {"iec25_625_44k_unlocked", {2}, 6},
        {"iec25_625_32k_unlocked", {1}, 4},
        // SMPTE 314M 25 Mb/s: 1 or 2 channels, 48 kHz locked.
        {"smpte25_525_48k", {1, 2}, 10},
        {"smpte25_625_48k", {1, 2}, 6},
        // SMPTE 314M 50 Mb/s: 1 to 4 channels over DIF channels 0 and 1.
        {"smpte50_525_48k", {1, 2, 3, 4}, 5},
        {"smpte50_625_48k", {1, 2, 3, 4}, 4},
        // SMPTE 370M: 1 to 8 channels over DIF channels 0 to 3.
        {"smpte100_1080_525_48k", {1, 2, 5, 8}, 5},
        {"smpte100_1080_625_48k", {1, 2, 5, 8}, 3},
        {"smpte100_720_525_48k", {1, 2, 5, 8}, 5},
        {"smpte100_720_625_48k", {1, 2, 5, 8}, 3},
    };
    std::vector<mux_case> v;
    for (const row &r : rows) {
        for (const unsigned ch : r.channels) v.push_back(of(r.mode, ch, r.periods));
    }
    // Caller's slot maps: a lone channel in the second half, and channels in
    // DIF channels that the automatic layout would not use first.
    v.push_back(of("iec25_525_48k", 1, 5, &kSecondHalfOnly, "_slot2"));
    v.push_back(of("smpte50_625_48k", 2, 3, &kDif1Only, "_dif1"));
    v.push_back(of("smpte100_1080_625_48k", 3, 3, &kScattered, "_scattered"));
    v.push_back(of("smpte100_720_525_48k", 3, 5, &kScattered, "_scattered"));
    v.push_back(of("smpte100_1080_525_48k", 3, 5, &kSparse, "_sparse"));
    v.push_back(of("smpte100_720_525_48k", 3, 5, &kSparse, "_sparse"));
    return v;
}

INSTANTIATE_TEST_SUITE_P(SixteenBit, FFmpegReads, ::testing::ValuesIn(sixteen_bit_cases()),
                         [](const auto &test) { return case_name(test.param); });

// 12-bit nonlinear audio at 32 kHz (IEC 61834 25 Mb/s): FFmpeg always
// reports two stereo streams, one per half of the DIF channel's sequences,
// whatever the channel count: stream 0 holds the first half's pair (slots 0
// and 1), stream 1 the second half's (slots 2 and 3). Its demuxer expands the
// codes back to 16 bits; the test requires exactly expand12(compress12(x)).
class FFmpegReadsTwelveBit : public ::testing::TestWithParam<mux_case> {};

TEST_P(FFmpegReadsTwelveBit, TheExpandedCodes) {
    const mux_case &c = GetParam();
    muxed_clip clip;
    ASSERT_TRUE(make_muxed_clip(c, clip));
    const auto streams = ffprobe_audio(clip.path);
    ASSERT_EQ(streams.size(), 2u);
    const auto owner = slot_owners(clip.slot_map);
    const size_t samples = total(clip.period_counts);
    for (unsigned half = 0; half < 2; ++half) {
        SCOPED_TRACE("stream " + std::to_string(half));
        EXPECT_EQ(streams[half].channels, 2u);
        EXPECT_EQ(streams[half].sample_rate, 32000u);
        const int x = owner[0][2 * half], y = owner[0][2 * half + 1];
        int status = 0;
        const auto decoded = ffmpeg_audio(clip.path, half, &status);
        ASSERT_EQ(status, 0) << "ffmpeg failed on " << clip.path;
        EXPECT_TRUE(same_stereo(decoded, x >= 0 ? &clip.expected[static_cast<size_t>(x)] : nullptr,
                                y >= 0 ? &clip.expected[static_cast<size_t>(y)] : nullptr, samples,
                                0, 0));
    }
}

std::vector<mux_case> twelve_bit_cases() {
    std::vector<mux_case> v;
    for (unsigned ch : {1u, 2u, 3u, 4u}) {
        v.push_back(of("iec25_525_32k_12bit", ch, 15));
        v.push_back(of("iec25_625_32k_12bit", ch, 6));
    }
    v.push_back(of("iec25_525_32k_12bit_unlocked", 4, 4));
    v.push_back(of("iec25_625_32k_12bit_unlocked", 4, 3));
    return v;
}

INSTANTIATE_TEST_SUITE_P(TwelveBit, FFmpegReadsTwelveBit, ::testing::ValuesIn(twelve_bit_cases()),
                         [](const auto &test) { return case_name(test.param); });

// The independent 12-bit rule itself, at the values where segments meet and
// at the floor: a fault here would make the decoder comparison meaningless.
TEST(TwelveBitRule, SegmentEdgesAndFloor) {
    struct edge {
        int x, code, back;
    };
    const edge edges[] = {
        {0, 0, 0},
        {511, 511, 511},
        {512, 512, 512},
        {1023, 767, 1022},
        {1024, 768, 1024},
        {16384, 1792, 16384},
        {32767, 2047, 32704},
        {-1, -1, -1},
        {-512, -512, -512},
        {-513, -513, -513},
        {-514, -514, -515},
        {-1023, -768, -1023},
        {-1024, -769, -1025},
        {-1025, -769, -1025},
        {-16385, -1793, -16385},
        {-32704, -2047, -32641},
        {-32768, -2047, -32641},
    };
    for (const edge &e : edges) {
        EXPECT_EQ(compress12(e.x), e.code) << "x = " << e.x;
        EXPECT_EQ(expand12(e.code), e.back) << "code = " << e.code;
    }
    // Every code is its own image: expanding and compressing again returns it.
    for (int y = -2047; y <= 2047; ++y) EXPECT_EQ(compress12(expand12(y)), y) << "code " << y;
}

// libdv, the second reader, for the 25 Mb/s streams, frame by frame.
//
// libdv picks the AAUX pack reading (IEC 61834 or SMPTE 314M) from APT in
// the header block, not from the packs. FFmpeg's encoder marks its 4:1:1
// 720x480 frame APT 1 (SMPTE 314M); libdv then finds no audio in an IEC 61834
// stream. So before libdv reads an IEC 61834 frame the test sets APT and
// AP1..AP3 to 0, the IEC 61834 value (FFmpeg's 625/50 4:2:0 frame already has
// 0). The SMPTE 314M frames keep FFmpeg's 1.
void mark_as_iec(muxed_clip &clip) {
    for (size_t off = 0; off < clip.bytes.size(); off += clip.period_bytes) {
        set_application_ids(clip.bytes.data() + off, 0);
    }
}

// Samples [from, from + n) of an input channel, or n zeros for none.
std::vector<int16_t> slice(const muxed_clip &clip, int ch, size_t from, size_t n) {
    if (ch < 0) return std::vector<int16_t>(n, 0);
    const auto &src = clip.expected[static_cast<size_t>(ch)];
    return {src.begin() + static_cast<std::ptrdiff_t>(from),
            src.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// Compares libdv's buffer with the expected samples; reports the first
// difference.
::testing::AssertionResult same_samples(const std::vector<int16_t> &got,
                                        const std::vector<int16_t> &want) {
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure() << got.size() << " samples, expected " << want.size();
    }
    for (size_t k = 0; k < got.size(); ++k) {
        if (got[k] != want[k]) {
            return ::testing::AssertionFailure()
                   << "sample " << k << ": " << got[k] << ", expected " << want[k];
        }
    }
    return ::testing::AssertionSuccess();
}

class LibdvReads : public ::testing::TestWithParam<mux_case> {};

// libdv gives two channels per frame: for 16-bit audio the first half
// (slot 0) and the second half (slot 2) of the DIF channel, for 12-bit audio
// with one or two channels the first half's pair (slots 0 and 1).
TEST_P(LibdvReads, EveryFrameExactly) {
    const mux_case &c = GetParam();
    muxed_clip clip;
    ASSERT_TRUE(make_muxed_clip(c, clip));
    const bool iec = c.profile().video_format == DVMUX_VIDEO_IEC_25;
    if (iec) mark_as_iec(clip);
    const auto owner = slot_owners(clip.slot_map);
    const int first = owner[0][0], second = c.mode->bits == 12 ? owner[0][1] : owner[0][2];
    size_t from = 0;
    for (size_t i = 0; i < clip.period_counts.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const size_t n = clip.period_counts[i];
        const auto r = libdv_audio(clip.bytes.data() + i * clip.period_bytes, clip.period_bytes);
        ASSERT_TRUE(r.decoded);
        EXPECT_EQ(r.standard, iec ? 2 : 1);
        EXPECT_EQ(r.frequency, static_cast<int>(c.mode->sample_rate));
        EXPECT_EQ(r.channels, 2);
        EXPECT_FALSE(r.four_channel);
        EXPECT_EQ(r.samples, static_cast<int>(n));
        ASSERT_EQ(r.pcm.size(), 2u);
        EXPECT_TRUE(same_samples(r.pcm[0], slice(clip, first, from, n))) << "first channel";
        EXPECT_TRUE(same_samples(r.pcm[1], slice(clip, second, from, n))) << "second channel";
        from += n;
    }
}

std::vector<mux_case> libdv_cases() {
    std::vector<mux_case> v;
    for (const std::string p : {"iec25_525", "iec25_625"}) {
        for (unsigned ch : {1u, 2u}) v.push_back(of((p + "_48k").c_str(), ch, 5));
        v.push_back(of((p + "_32k").c_str(), 2, 5));
        v.push_back(of((p + "_44k_unlocked").c_str(), 2, 4));
        v.push_back(of((p + "_48k_unlocked").c_str(), 2, 3));
        for (unsigned ch : {1u, 2u}) v.push_back(of((p + "_32k_12bit").c_str(), ch, 3));
    }
    for (const char *mode : {"smpte25_525_48k", "smpte25_625_48k"}) {
        for (unsigned ch : {1u, 2u}) v.push_back(of(mode, ch, 5));
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(TwentyFiveMbps, LibdvReads, ::testing::ValuesIn(libdv_cases()),
                         [](const auto &test) { return case_name(test.param); });

// With FFmpeg's APT 1 left in an IEC 61834 525/60 frame, libdv reads the
// frame as SMPTE 314M and decodes no audio from it, although the AAUX packs
// say IEC 61834.
TEST(LibdvReadsIec525, NothingWhileTheHeaderSaysSmpte) {
    const mux_case c = of("iec25_525_48k", 2, 2);
    muxed_clip clip;
    ASSERT_TRUE(make_muxed_clip(c, clip));
    for (size_t i = 0; i < clip.period_counts.size(); ++i) {
        const auto r = libdv_audio(clip.bytes.data() + i * clip.period_bytes, clip.period_bytes);
        EXPECT_EQ(r.standard, 1);
        EXPECT_FALSE(r.decoded);
    }
}

// The 12-bit four-channel layout, where libdv falls short of FFmpeg: at
// 525/60 it reports two channels (not the four-channel mode) and gives the
// first half's pair, exactly; at 625/50 it reports the four-channel mode and
// gives channels 3 and 4 exactly in its third and fourth buffers, while its
// first two buffers hold neither channel 1 nor channel 2.
TEST(LibdvReadsTwelveBit, FourChannels) {
    for (const char *mode : {"iec25_525_32k_12bit", "iec25_625_32k_12bit"}) {
        SCOPED_TRACE(mode);
        const mux_case c = of(mode, 4, 2);
        muxed_clip clip;
        ASSERT_TRUE(make_muxed_clip(c, clip));
        mark_as_iec(clip);
        const auto owner = slot_owners(clip.slot_map);
        size_t from = 0;
        for (size_t i = 0; i < clip.period_counts.size(); ++i) {
            const size_t n = clip.period_counts[i];
            const auto r =
                libdv_audio(clip.bytes.data() + i * clip.period_bytes, clip.period_bytes);
            ASSERT_TRUE(r.decoded);
            EXPECT_EQ(r.samples, static_cast<int>(n));
            if (c.profile().dsf == 0) {
                EXPECT_FALSE(r.four_channel);
                ASSERT_EQ(r.pcm.size(), 2u);
                EXPECT_TRUE(same_samples(r.pcm[0], slice(clip, owner[0][0], from, n)));
                EXPECT_TRUE(same_samples(r.pcm[1], slice(clip, owner[0][1], from, n)));
            } else {
                EXPECT_TRUE(r.four_channel);
                ASSERT_EQ(r.pcm.size(), 4u);
                EXPECT_FALSE(same_samples(r.pcm[0], slice(clip, owner[0][0], from, n)));
                EXPECT_FALSE(same_samples(r.pcm[1], slice(clip, owner[0][1], from, n)));
                EXPECT_TRUE(same_samples(r.pcm[2], slice(clip, owner[0][2], from, n)));
                EXPECT_TRUE(same_samples(r.pcm[3], slice(clip, owner[0][3], from, n)));
            }
            from += n;
        }
    }
}

}  // namespace
