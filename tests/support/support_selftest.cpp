// Checks of the test support itself: a builder or reference reader that is
// wrong would make every suite that uses it prove nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <numeric>
#include <set>

#include "decoders.h"
#include "dvmux.h"
#include "files.h"
#include "fixtures.h"
#include "frame_builder.h"
#include "mux_call.h"
#include "process.h"
#include "reference_decode.h"

namespace dvmux_test {
namespace {

TEST(FrameBuilder, HeaderFieldsAndPattern) {
    for (const uint8_t dsf : {uint8_t{0}, uint8_t{1}}) {
        const auto frame = build_frame(dsf, {0, 1, 2, 3});
        ASSERT_EQ(frame.size(), 4 * channel_block_bytes(dsf));
        for (uint8_t d = 0; d < 4; ++d) {
            const uint8_t *h = frame.data() + d * channel_block_bytes(dsf);
            const fsc_fsp f = fsc_fsp_of(d);
            EXPECT_EQ((h[1] >> 3) & 1, f.fsc) << int{d};
            EXPECT_EQ((h[1] >> 2) & 1, f.fsp) << int{d};
            EXPECT_EQ(h[3] >> 7, dsf);
            // Outside the header fields every byte is the pattern.
            EXPECT_EQ(h[1] & 0xF3, pattern_byte(d * channel_block_bytes(dsf) + 1) & 0xF3);
            EXPECT_EQ(h[3] & 0x7F, pattern_byte(d * channel_block_bytes(dsf) + 3) & 0x7F);
            EXPECT_EQ(h[5], pattern_byte(d * channel_block_bytes(dsf) + 5));
        }
        EXPECT_EQ(frame[1000], pattern_byte(1000));
    }
    // The pattern is not degenerate: every byte value occurs in a block.
    bool seen[256] = {};
    for (std::size_t i = 0; i < 120000; ++i) {
        seen[pattern_byte(i)] = true;
    }
    for (const bool s : seen) {
        EXPECT_TRUE(s);
    }
}

TEST(FrameBuilder, AudioBlockGeometry) {
    EXPECT_EQ(audio_block_offset(0, 0, 0, 0), 480u);
    EXPECT_EQ(audio_block_offset(0, 1, 3, 1), 120000u + 37760u);
    EXPECT_EQ(audio_block_offset(0, 0, 9, 8), 118720u);
    EXPECT_EQ(audio_block_offset(1, 0, 11, 8), 142720u);
    for (const uint8_t dsf : {uint8_t{0}, uint8_t{1}}) {
        std::size_t audio = 0;
        for (std::size_t i = 0; i < channel_block_bytes(dsf); ++i) {
            audio += in_audio_block(dsf, i) ? 1u : 0u;
        }
        EXPECT_EQ(audio, 9 * sequences_per_channel(dsf) * DIF_BLOCK_BYTES);
    }
    EXPECT_TRUE(in_audio_block(0, 480));
    EXPECT_TRUE(in_audio_block(0, 559));
    EXPECT_FALSE(in_audio_block(0, 479));
    EXPECT_FALSE(in_audio_block(0, 560));
    EXPECT_FALSE(in_audio_block(0, 10720 + 1280));  // no tenth audio block
}

TEST(FrameBuilder, BlankFrameIdentifiers) {
    const auto f = blank_frame(1, 2, 1);
    ASSERT_EQ(f.size(), 2 * channel_block_bytes(1));
    // DIF channel 1, sequence 11: header, subcode 1, VAUX 2, audio 8 (DIF
    // block 134), the video block after it (DBN 120).
    const std::size_t seq = channel_block_bytes(1) + 11 * SEQUENCE_BYTES;
    const struct {
        unsigned block, sct, dbn;
    } ids[] = {{0, 0, 0},   {2, 1, 1},     {5, 2, 2},    {6, 3, 0},
               {134, 3, 8}, {135, 4, 120}, {149, 4, 134}};
    for (const auto &id : ids) {
        const uint8_t *b = &f[seq + id.block * DIF_BLOCK_BYTES];
        EXPECT_EQ(b[0], (id.sct << 5) | 0x1F) << id.block;
        EXPECT_EQ(b[1], (11 << 4) | (1 << 3) | (1 << 2) | 3) << id.block;  // FSC 1, FSP 1
        EXPECT_EQ(b[2], id.dbn) << id.block;
        EXPECT_EQ(b[3], 0xFF) << id.block;
    }
    // Header: DSF 1, APT and AP1..AP3 1, TF1 set (no audio); 0xFF elsewhere.
    EXPECT_EQ(f[seq + 3], 0xFF);
    EXPECT_EQ(f[seq + 4], 0xF9);
    EXPECT_EQ(f[seq + 5], 0xF9);
    EXPECT_EQ(f[seq + 7], 0xF9);
    EXPECT_EQ(blank_frame(0, 1)[3], 0x7F);
    EXPECT_EQ(blank_frame(0, 1)[4], 0xF8);
    EXPECT_EQ(audio_block_in_channel(0, 0), 6 * DIF_BLOCK_BYTES);
}

TEST(FrameBuilder, ForbiddenChangeFinder) {
    const auto before = build_frame(0, 2u);
    auto after = before;
    after[audio_block_offset(0, 1, 2, 3) + 10] ^= 1;
    after[tf1_byte_offset(0, 0)] ^= TF1_BIT;
    EXPECT_EQ(first_forbidden_change(before, after, 0, 0b10, 0b01), -1);
    EXPECT_EQ(first_forbidden_change(before, after, 0, 0b01, 0b01),
              static_cast<std::ptrdiff_t>(audio_block_offset(0, 1, 2, 3) + 10));
    after[tf1_byte_offset(0, 0)] ^= 0x01;  // not TF1
    EXPECT_EQ(first_forbidden_change(before, after, 0, 0b11, 0b11), 5);
}

TEST(ReferenceDecode, ReadsHandPlacedSamples) {
    std::vector<uint8_t> block(channel_block_bytes(0), 0);
    // Sample 1 of the first half: sequence 2, block 3, byte 8; its
    // second-half twin five sequences on.
    block[audio_block_in_channel(2, 3) + 8] = 0x12;
    block[audio_block_in_channel(2, 3) + 9] = 0x34;
    block[audio_block_in_channel(7, 3) + 8] = 0x80;
    block[audio_block_in_channel(7, 3) + 9] = 0x01;
    // Sample 45: sequence 0, block 0, byte 10.
    block[audio_block_in_channel(0, 0) + 10] = 0xFF;
    block[audio_block_in_channel(0, 0) + 11] = 0xFE;
    const half_samples first = decode_half(block.data(), 0, 0, 48000, 16);
    const half_samples second = decode_half(block.data(), 0, 1, 48000, 16);
    ASSERT_EQ(first.first.size(), 1620u);
    EXPECT_TRUE(first.second.empty());
    EXPECT_EQ(first.first[1], 0x1234);
    EXPECT_EQ(first.first[45], -2);
    EXPECT_EQ(first.first[0], 0);
    EXPECT_EQ(second.first[1], -32767);

    // 12-bit pair X = -1348 (0xABC), Y = 291 (0x123) as AB 12 C3 at the
    // position of index 0 of the 625/50 second half (sequence 6).
    std::vector<uint8_t> block625(channel_block_bytes(1), 0);
    const uint8_t pair[3] = {0xAB, 0x12, 0xC3};
    std::memcpy(&block625[audio_block_in_channel(6, 0) + 8], pair, 3);
    const half_samples p = decode_half(block625.data(), 1, 1, 32000, 12);
    ASSERT_EQ(p.first.size(), 1296u);
    EXPECT_EQ(p.first[0], -1348);
    EXPECT_EQ(p.second[0], 291);
}

TEST(ReferenceDecode, PackReader) {
    uint8_t block[80] = {};
    const uint8_t pack[5] = {0x50, 0x58, 0x00, 0xE0, 0xC0};
    std::memcpy(block + 3, pack, 5);
    EXPECT_EQ(read_pack(block), (aaux_pack{0x50, 0x58, 0x00, 0xE0, 0xC0}));
}

TEST(Process, InputOutputErrorAndStatus) {
    process_options o;
    o.input = std::string("line one\n\0binary", 17);
    const process_result r = run_process({"sh", "-c", "cat; echo oops >&2; exit 3"}, o);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.out, o.input);
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status(), 3);
    EXPECT_FALSE(r.timed_out);

    // Arguments reach the program as they are: no shell splits or expands.
    const process_result a = run_process({"printf", "%s|", "a b", "$HOME", "'q'"});
    EXPECT_EQ(a.out, "a b|$HOME|'q'|");

    // More input than a pipe holds, to a program that reads none of it.
    o.input.assign(1 << 20, 'x');
    EXPECT_EQ(run_process({"true"}, o).status(), 0);
    // And as much output as input, read while it is written.
    EXPECT_EQ(run_process({"cat"}, o).out.size(), o.input.size());
}

TEST(Process, SignalTimeoutMissingProgramDirectoryAndEnvironment) {
    const process_result s = run_process({"sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(s.signal, SIGTERM);
    EXPECT_EQ(s.exit_code, -1);
    EXPECT_EQ(s.status(), 128 + SIGTERM);

    process_options o;
    o.timeout = std::chrono::milliseconds(200);
    const process_result t = run_process({"sleep", "30"}, o);
    EXPECT_TRUE(t.timed_out);
    EXPECT_EQ(t.signal, SIGKILL);

    const process_result m = run_process({"/nonexistent/program"});
    EXPECT_EQ(m.status(), 127);
    EXPECT_NE(m.err.find("/nonexistent/program"), std::string::npos) << m.err;

    process_options d;
    d.directory = "/";
    d.environment = {"DVMUX_TEST_VALUE=a=b"};
    const process_result e = run_process({"sh", "-c", "pwd; echo \"$DVMUX_TEST_VALUE\""}, d);
    EXPECT_EQ(e.out, "/\na=b\n");
}

TEST(Profiles, NamesAndGeometry) {
    std::set<std::string> names;
    for (const dv_profile &p : dv_profiles()) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(names.insert(p.name).second);
        EXPECT_EQ(&dv_profile_named(p.name), &p);
        EXPECT_EQ(&dv_profile_named(p.tool_name), &p);
        EXPECT_EQ(period_bytes(p), p.dif_channels * channel_block_bytes(p.dsf));
        EXPECT_EQ(frame_bytes(p) * p.frames_per_period, period_bytes(p));
    }
    EXPECT_EQ(names.size(), 10u);
    // One frame of each kind, as FFmpeg writes it.
    EXPECT_EQ(frame_bytes(dv_profile_named("iec25_525")), 120000u);
    EXPECT_EQ(frame_bytes(dv_profile_named("smpte50_625")), 288000u);
    EXPECT_EQ(frame_bytes(dv_profile_named("smpte100_1080_525")), 480000u);
    EXPECT_EQ(frame_bytes(dv_profile_named("smpte100_720_625")), 288000u);
    EXPECT_EQ(period_bytes(dv_profile_named("smpte100_720_525")), 480000u);
}

TEST(Profiles, ModesAndSampleCounts) {
    std::set<std::string> names;
    for (const stream_mode &m : stream_modes()) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(names.insert(m.name).second);
        for (const char ch : m.name) EXPECT_TRUE(std::isalnum(ch) || ch == '_');
        const uint8_t dsf = m.profile->dsf;
        ASSERT_FALSE(m.counts.empty());
        for (const uint32_t n : m.counts) {
            EXPECT_GE(n, min_samples(dsf, m.sample_rate));
            EXPECT_LE(n, max_samples(dsf, m.sample_rate));
        }
        if (m.unlocked) {
            EXPECT_EQ(m.counts[0], min_samples(dsf, m.sample_rate));
            EXPECT_EQ(m.counts[1], max_samples(dsf, m.sample_rate));
        } else {
            EXPECT_EQ(m.counts, locked_counts(dsf, m.sample_rate));
        }
        // The most samples a frame holds is what the format's shuffle has
        // room for.
        EXPECT_EQ(max_samples(dsf, m.sample_rate), samples_per_half(dsf, m.sample_rate));
        // Every mode is one the library accepts, with every channel count up
        // to the limit and none above it.
        std::vector<uint8_t> frame = build_frame(dsf, m.profile->dif_channels);
        for (uint8_t ch = 1; ch <= m.max_channels + 1; ++ch) {
            call_setup c = make_call(m, ch);
            std::vector<uint8_t> samples(2u * ch * m.counts[0]);
            EXPECT_EQ(mux(frame, samples, ch * m.counts[0], c),
                      ch <= m.max_channels ? DVMUX_OK : DVMUX_ERR_CHANNELS)
                << int{ch} << " channels";
        }
    }
    EXPECT_EQ(names.size(), 2 * 7 + 8u);
    const stream_mode &twelve = stream_mode_named("iec25_625_32k_12bit_unlocked");
    EXPECT_EQ(twelve.profile, &dv_profile_named("iec25-625"));
    EXPECT_EQ(twelve.bits, 12);
    EXPECT_TRUE(twelve.unlocked);
    EXPECT_EQ(twelve.max_channels, 4);
    // Locked cycles carry whole numbers of samples per second of the system:
    // 8008 in five 525/60 periods at 48 kHz, 16016 in fifteen at 32 kHz.
    const auto sum = [](const std::vector<uint32_t> &v) {
        return std::accumulate(v.begin(), v.end(), 0u);
    };
    EXPECT_EQ(sum(locked_counts(0, 48000)), 8008u);
    EXPECT_EQ(sum(locked_counts(0, 32000)), 16016u);
    EXPECT_EQ(locked_counts(1, 48000), std::vector<uint32_t>{1920});
    EXPECT_TRUE(locked_counts(0, 44100).empty());
}

// The cached clips hold whole frames of the profile: DSF in every header
// block, DIF channels 0, 1, ... in each frame; the short clips of the
// command tests are 6 periods long, 4 at 100 Mb/s.
TEST(Fixtures, ClipsOfEveryProfile) {
    for (const dv_profile &p : dv_profiles()) {
        SCOPED_TRACE(p.name);
        const std::string path = video_clip(p);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(read_file(path).size(), CLIP_PERIODS * period_bytes(p));
        const std::vector<uint8_t> frames = video_frames(p, CLIP_PERIODS * p.frames_per_period + 1);
        ASSERT_EQ(frames.size(), (CLIP_PERIODS * p.frames_per_period + 1) * frame_bytes(p));
        for (std::size_t f = 0; f < CLIP_PERIODS * p.frames_per_period; ++f) {
            for (unsigned d = 0; d < dif_channels_per_frame(p); ++d) {
                const uint8_t *h =
                    frames.data() + f * frame_bytes(p) + d * channel_block_bytes(p.dsf);
                ASSERT_EQ(h[0] >> 5, 0) << "frame " << f << ": not a header block";
                EXPECT_EQ(h[3] >> 7, p.dsf);
                // Every frame, the 720-line ones too, numbers its DIF
                // channels from 0, as FFmpeg writes them with threads.
                const fsc_fsp n = fsc_fsp_of(static_cast<uint8_t>(d));
                EXPECT_EQ((h[1] >> 3) & 1, n.fsc) << "frame " << f;
                EXPECT_EQ((h[1] >> 2) & 1, n.fsp) << "frame " << f;
            }
        }
        // Past its end the clip starts over.
        EXPECT_TRUE(std::equal(frames.end() - static_cast<std::ptrdiff_t>(frame_bytes(p)),
                               frames.end(), frames.begin()));
        const unsigned short_periods = p.dif_channels == 4 ? 4 : 6;
        EXPECT_EQ(read_file(short_clip(p)).size(), short_periods * period_bytes(p));
        // Video only: FFmpeg finds no audio stream in it.
        int status = -1;
        EXPECT_TRUE(ffprobe_audio(path, &status).empty());
        EXPECT_EQ(status, 0);
    }
}

// The command-line face of the generator gives the same cached clips.
TEST(Fixtures, ClipCommand) {
    const dv_profile &p = dv_profile_named("iec25-625");
    const process_result r = run_process({DVMUX_TEST_CLIP, "iec25-625", "3"});
    ASSERT_EQ(r.status(), 0) << r.err;
    EXPECT_EQ(r.out, video_clip(p, 3) + "\n");
    EXPECT_EQ(read_file(video_clip(p, 3)).size(), 3 * frame_bytes(p));
    EXPECT_EQ(run_process({DVMUX_TEST_CLIP, "smpte100_720_525"}).out,
              video_clip(dv_profile_named("smpte100-720-525")) + "\n");
    for (const std::vector<std::string> &bad :
         std::vector<std::vector<std::string>>{{DVMUX_TEST_CLIP},
                                               {DVMUX_TEST_CLIP, "iec25"},
                                               {DVMUX_TEST_CLIP, "iec25-625", "0"},
                                               {DVMUX_TEST_CLIP, "iec25-625", "3x"}}) {
        const process_result b = run_process(bad);
        EXPECT_EQ(b.status(), 2) << b.err;
        EXPECT_TRUE(b.out.empty());
    }
}

}  // namespace
}  // namespace dvmux_test
