// dvmux mux replaces the audio: after it, every reader plays exactly the new
// audio, and the DIF channels and halves the new audio does not fill carry
// silence instead of what the file held before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_harness.h"

using namespace tooltest;

namespace {

std::string q(const std::string &s) { return "'" + s + "'"; }
std::string fx(const std::string &name) { return q(fixture(name)); }

// Whether decoded audio is the new audio: exact at 16 bits, within the
// nonlinear quantisation step at 12 bits.
bool same_audio(const std::vector<int16_t> &got, const std::vector<int16_t> &want, bool twelve) {
    if (!twelve) return got == want;
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::abs(got[i] - want[i]) > std::abs(want[i]) / 64 + 2) return false;
    return true;
}

// Channel c of interleaved audio `of` channels wide.
std::vector<int16_t> channel(const std::vector<int16_t> &in, unsigned of, unsigned c) {
    std::vector<int16_t> out;
    for (size_t t = 0; t * of + c < in.size(); ++t) out.push_back(in[t * of + c]);
    return out;
}

// A file full of audio on every channel is dubbed with fewer channels:
// FFmpeg and `dvmux extract` both find the new audio on the first channels
// and silence on all the others, and the summary counts both.
TEST(Replace, UnusedChannelsAndHalvesCarrySilence) {
    struct Case {
        const char *fixture, *options;
        unsigned before, after;  // channels of the first and of the second mux
        unsigned rate, frames_of_audio;
        const char *words;
    };
    const Case cases[] = {
        {"smpte100-1080-625", "", 8, 2, 48000, 4 * 1920, "2 channels written"},
        {"smpte50-525", "", 4, 2, 48000, 8008 + 1600, "2 channels written"},
        {"smpte100-720-525", "", 8, 2, 48000, 1600 + 3 * 1602, "6 silenced"},
        {"smpte50-625", "", 4, 3, 48000, 6 * 1920, "1 silenced (DIF channel 1: 1 (slot 2))"},
        {"iec25-625", "--12bit", 4, 2, 32000, 6 * 1280, "2 silenced"},
        {"smpte25-625", "", 2, 1, 48000, 6 * 1920, "1 silenced"},
        // Mono on consumer DV stays mono; its other half is written with
        // zero samples all the same.
        {"iec25-625", "", 2, 1, 48000, 6 * 1920, "1 channel written (DIF channel 0: 1 (slot 0))."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.options + " " + std::to_string(c.after));
        const std::string full = work() + "/full.wav", dub = work() + "/dub.wav",
                          old = work() + "/old.dv", out = work() + "/new.dv",
                          wav = work() + "/extract.wav";
        write_wav(full, c.before, c.rate, test_audio(c.before, c.frames_of_audio));
        std::vector<int16_t> fresh = test_audio(c.after, c.frames_of_audio);
        for (int16_t &s : fresh) s = static_cast<int16_t>(s / 2 + 7);  // unlike the old audio
        write_wav(dub, c.after, c.rate, fresh);
        const std::string opts = std::string(" ") + c.options;
        const bool twelve = opts.find("12bit") != std::string::npos;
        ASSERT_EQ(dvmux("mux -q " + fx(c.fixture) + " " + q(full) + " -o " + q(old) + opts).status,
                  0);
        const result r = dvmux("mux " + q(old) + " " + q(dub) + " -o " + q(out) + opts);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;

        // FFmpeg: stereo streams, the new audio first, then silence.
        const unsigned streams = static_cast<unsigned>(ffprobe_audio(out).size());
        ASSERT_EQ(streams, (c.before + 1) / 2);
        for (unsigned k = 0; k < streams; ++k) {
            const auto got = ffmpeg_audio(out, k);
            for (unsigned side = 0; side < 2; ++side) {
                const unsigned ch = 2 * k + side;
                SCOPED_TRACE("FFmpeg channel " + std::to_string(ch + 1));
                const auto have = channel(got, 2, side);
                ASSERT_EQ(have.size(), c.frames_of_audio);
                if (ch < c.after)
                    EXPECT_TRUE(same_audio(have, channel(fresh, c.after, ch), twelve));
                else
                    EXPECT_TRUE(have == std::vector<int16_t>(have.size(), 0));
            }
        }
        // dvmux extract agrees.
        const result x = dvmux("extract -q " + q(out) + " -o " + q(wav));
        ASSERT_EQ(x.status, 0) << x.err;
        const auto all = ffmpeg_audio(wav, 0);
        const unsigned width =
            c.after == 1 && std::string(c.options).empty() && std::string(c.fixture) == "iec25-625"
                ? 1
                : c.before;
        ASSERT_EQ(all.size(), size_t{width} * c.frames_of_audio);
        for (unsigned ch = 0; ch < width; ++ch) {
            SCOPED_TRACE("extracted channel " + std::to_string(ch + 1));
            const auto have = channel(all, width, ch);
            if (ch < c.after)
                EXPECT_TRUE(same_audio(have, channel(fresh, c.after, ch), twelve));
            else
                EXPECT_TRUE(have == std::vector<int16_t>(have.size(), 0));
        }
    }
}

// --slots puts the k-th channel into the k-th slot it lists, whatever the
// order of the list: a reversed list reverses where the channels play, and
// the slots it leaves out carry silence.
TEST(Replace, SlotsTakeTheChannelsInTheOrderGiven) {
    struct Case {
        const char *fixture, *options;
        unsigned channels, rate, frames_of_audio;
        // For each input channel, the FFmpeg channel (stream * 2 + side)
        // that must play it.
        std::vector<unsigned> plays_on;
        unsigned ffmpeg_channels;
    };
    const Case cases[] = {
        {"smpte50-625", "--slots d0s2,d0s0", 2, 48000, 6 * 1920, {1, 0}, 4},
        {"smpte50-625", "--slots d1s0,d0s2,d0s0", 3, 48000, 6 * 1920, {2, 1, 0}, 4},
        {"smpte100-1080-625", "--slots d3s2,d2s0,d1s0,d0s0", 4, 48000, 4 * 1920, {7, 4, 2, 0}, 8},
        // 12 bits: FFmpeg's first stream is the first half's pair (slots 0
        // and 1), its second the second half's (slots 2 and 3).
        {"iec25-625", "--12bit --slots d0s3,d0s2,d0s1,d0s0", 4, 32000, 6 * 1280, {3, 2, 1, 0}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.options);
        const std::string wav = work() + "/slots.wav", out = work() + "/slots.dv";
        const std::vector<int16_t> fresh = test_audio(c.channels, c.frames_of_audio);
        write_wav(wav, c.channels, c.rate, fresh);
        const bool twelve = std::string(c.options).find("12bit") != std::string::npos;
        const result r =
            dvmux("mux -q " + fx(c.fixture) + " " + q(wav) + " -o " + q(out) + " " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(ffprobe_audio(out).size(), c.ffmpeg_channels / 2);
        std::vector<int> source(c.ffmpeg_channels, -1);  // input channel of each FFmpeg channel
        for (unsigned in = 0; in < c.channels; ++in) source[c.plays_on[in]] = static_cast<int>(in);
        for (unsigned ch = 0; ch < c.ffmpeg_channels; ++ch) {
            SCOPED_TRACE("FFmpeg channel " + std::to_string(ch + 1));
            const auto have = channel(ffmpeg_audio(out, ch / 2), 2, ch % 2);
            ASSERT_EQ(have.size(), c.frames_of_audio);
            if (source[ch] >= 0)
                EXPECT_TRUE(same_audio(
                    have, channel(fresh, c.channels, static_cast<unsigned>(source[ch])), twelve));
            else
                EXPECT_TRUE(have == std::vector<int16_t>(have.size(), 0));
        }
    }
}

// FFmpeg plays correctly written 720-line 50 Hz audio garbled: the summary
// of such a file says so, and of no other.
TEST(Replace, SummaryWarnsOfFfmpegAt720Lines50Hz) {
    const std::string wav = work() + "/note.wav", out = work() + "/note.dv";
    write_wav(wav, 2, 48000, test_audio(2, 4 * 1920));
    for (const char *profile : {"smpte100-720-625", "smpte100-720-525", "smpte100-1080-625"}) {
        SCOPED_TRACE(profile);
        const result r = dvmux("mux " + fx(profile) + " " + q(wav) + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        const bool noted =
            r.err.find(
                "FFmpeg (and players built on it) plays the audio of 720-line 50 Hz DV "
                "garbled") != std::string::npos &&
            r.err.find("'dvmux extract' reads it exactly") != std::string::npos;
        EXPECT_EQ(noted, std::string(profile) == "smpte100-720-625") << r.err;
    }
}

// The lines of `dvmux probe` that tell when the clip was recorded and
// where its recording marks are.
std::string recording_lines(const std::string &path) {
    const result r = dvmux("probe " + q(path));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        if (line.rfind("Recorded", 0) == 0 || line.rfind("Marks", 0) == 0) out += line + "\n";
        at = end + 1;
    }
    return out;
}

// The AAUX packs other than source and source control (bytes 3 to 7 of the
// audio blocks) of a 625/50 25 Mb/s file, in file order.
std::vector<uint8_t> other_aaux_packs(const std::string &path) {
    const std::vector<uint8_t> dv = read_file(path);
    std::vector<uint8_t> out;
    for (size_t seq = 0; seq + 12000 <= dv.size(); seq += 12000)
        for (size_t k = 0; k < 9; ++k) {
            const uint8_t *pack = dv.data() + seq + (6 + 16 * k) * 80 + 3;
            if (pack[0] != 0x50 && pack[0] != 0x51 && pack[0] != 0xFF)
                out.insert(out.end(), pack, pack + 5);
        }
    return out;
}

// A camcorder's frames carry the recording date (0x52) and time (0x53) in
// audio blocks the library would write with FF, and the recording start in
// their source control packs: the new audio goes in, with and without
// --keep, and the date, time and mark stay where they were.
TEST(Replace, RecordingDateTimeAndStartMarkStay) {
    const std::string clip = work() + "/camcorder.dv";
    const result d =
        dvmux("demo -q -o " + q(clip) + " -n 50 --date 2026-12-24T09:30:00 --rec-start 10");
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string before = recording_lines(clip);
    ASSERT_NE(before.find("2026-12-24 09:30:00"), std::string::npos) << before;
    ASSERT_NE(before.find("Marks      recording starts at frame 10; no recording end\n"),
              std::string::npos)
        << before;
    const std::vector<uint8_t> packs = other_aaux_packs(clip);
    ASSERT_EQ(packs.size(), size_t{50} * 12 * 2 * 5);  // date and time in every DIF sequence
    struct Case {
        const char *options;
        unsigned channels;  // of the new audio
    };
    const Case cases[] = {{"", 2}, {"--keep 1", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const std::string wav = work() + "/dub.wav", out = work() + "/dubbed.dv";
        const std::vector<int16_t> fresh = test_audio(c.channels, 50 * 1920);
        write_wav(wav, c.channels, 48000, fresh);
        const result r = dvmux("mux " + q(clip) + " " + q(wav) + " -o " + q(out) + " " + c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("AAUX recording date and recording time packs kept as they were in "
                             "50 frames"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("REC ST in 1 frame"), std::string::npos) << r.err;
        EXPECT_EQ(recording_lines(out), before);
        EXPECT_TRUE(other_aaux_packs(out) == packs);
        // FFmpeg still plays exactly the new audio (after the kept channel).
        const auto got = ffmpeg_audio(out, 0);
        ASSERT_EQ(got.size(), size_t{2} * 50 * 1920);
        const std::vector<int16_t> have = c.channels == 2 ? got : channel(got, 2, 1);
        EXPECT_TRUE(have == fresh);
    }
}

}  // namespace
