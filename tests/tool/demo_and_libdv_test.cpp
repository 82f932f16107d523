// `dvmux demo` in every profile, read back with FFmpeg (streams, rates,
// channels, the tone of every channel), and libdv as the second reader of
// the 25 Mb/s files the command writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tool_harness.h"

using namespace tooltest;

namespace {

std::string q(const std::string &s) { return "'" + s + "'"; }

// Rising zero crossings per second of channel c of interleaved stereo.
double tone_hz(const std::vector<int16_t> &st, unsigned c, unsigned rate) {
    const size_t n = st.size() / 2;
    int rising = 0;
    for (size_t t = 1; t < n; ++t) rising += st[2 * (t - 1) + c] < 0 && st[2 * t + c] >= 0;
    return n ? rising * static_cast<double>(rate) / static_cast<double>(n) : 0;
}

const double kTones[8] = {1000, 400, 1500, 600, 2000, 800, 2500, 300};

TEST(Demo, EveryProfilePlaysWithItsTones) {
    struct Case {
        const char *profile;
        unsigned streams;
        double seconds;  // of audio in one second of video frames
        bool ffmpeg_order;
    };
    // FFmpeg 5.1 reads 720-line 50 Hz audio in another sample order than the
    // IEC 61834 625/50 shuffle (it does read the other 625/50 profiles in
    // order), so only the counts are checked there.
    const Case cases[] = {
        {"iec25-625", 1, 1, true},         {"iec25-525", 1, 1.001, true},
        {"smpte25-625", 1, 1, true},       {"smpte25-525", 1, 1.001, true},
        {"smpte50-625", 2, 1, true},       {"smpte50-525", 2, 1.001, true},
        {"smpte100-1080-625", 4, 1, true}, {"smpte100-1080-525", 4, 1.001, true},
        {"smpte100-720-625", 4, 1, false}, {"smpte100-720-525", 4, 1.001, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        const std::string out = work() + "/demo-" + c.profile + ".dv";
        const result r =
            dvmux(std::string("demo --seconds 1 --profile ") + c.profile + " -o " + q(out));
        ASSERT_EQ(r.status, 0) << r.err;
        // The summary is for people: standard error, one line; no data on stdout.
        EXPECT_EQ(r.err.rfind("Wrote ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        const result probe =
            sh("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + q(out));
        EXPECT_EQ(probe.err, "");  // no complaint about the stream (time code included)
        EXPECT_EQ(probe.out.rfind("video\n", 0), 0u) << probe.out;
        const auto streams = ffprobe_audio(out);
        ASSERT_EQ(streams.size(), c.streams);
        for (unsigned k = 0; k < c.streams; ++k) {
            SCOPED_TRACE("stream " + std::to_string(k));
            EXPECT_EQ(streams[k], "48000,2");
            const auto pcm = ffmpeg_audio(out, k);
            EXPECT_NEAR(static_cast<double>(pcm.size()) / 2, 48000 * c.seconds, 1);
            if (!c.ffmpeg_order) continue;
            for (unsigned ch = 0; ch < 2; ++ch)
                EXPECT_NEAR(tone_hz(pcm, ch, 48000), kTones[2 * k + ch], 3) << "channel " << ch;
        }
        std::remove(out.c_str());
    }
}

// libdv picks the AAUX layout from APT: the demo sets APT to the profile it
// claims, and mux --set-apt does so for a file whose APT is wrong (FFmpeg's
// 4:1:1 525/60 frames say SMPTE 314M).
TEST(Libdv, ReadsThe25MbpsOutput) {
    const std::string wav = work() + "/libdv.wav", out = work() + "/libdv.dv";
    std::vector<int16_t> pcm = test_audio(2, 48000);
    write_wav(wav, 2, 48000, pcm);
    struct Case {
        std::string args;
        size_t samples;  // sample frames in the 6-frame clip
        const char *info;
    };
    const Case cases[] = {
        {"mux -q " + q(fixture("iec25-625")) + " " + q(wav) + " -o " + q(out), 6 * 1920, "48000 2"},
        {"mux -q " + q(fixture("smpte25-625")) + " " + q(wav) + " -o " + q(out), 6 * 1920,
         "48000 2"},
        {"mux -q " + q(fixture("smpte25-525")) + " " + q(wav) + " -o " + q(out), 8008 + 1600,
         "48000 2"},
        {"mux -q --format iec25 --set-apt " + q(fixture("smpte25-525")) + " " + q(wav) + " -o " +
             q(out),
         8008 + 1600, "48000 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(dvmux(c.args).status, 0);
        const dvmux_test::libdv_file audio = dvmux_test::libdv_file_audio(out);
        ASSERT_TRUE(audio.decoded);
        EXPECT_EQ(std::to_string(audio.frequency) + " " + std::to_string(audio.channels), c.info);
        ASSERT_EQ(audio.stereo.size(), c.samples * 2);
        EXPECT_EQ(std::memcmp(audio.stereo.data(), pcm.data(), audio.stereo.size() * 2), 0);
    }
    // The tones of the IEC 61834 525/60 demo, whose APT the demo set to 0.
    const std::string demo = work() + "/libdv-demo.dv";
    ASSERT_EQ(dvmux("demo -q -s 1 -p iec25-525 -o " + q(demo)).status, 0);
    const dvmux_test::libdv_file audio = dvmux_test::libdv_file_audio(demo);
    ASSERT_TRUE(audio.decoded);
    const std::vector<int16_t> &tones = audio.stereo;
    EXPECT_EQ(tones.size(), 2u * 48048);
    EXPECT_NEAR(tone_hz(tones, 0, 48000), 1000, 3);
    EXPECT_NEAR(tone_hz(tones, 1, 48000), 400, 3);
}

}  // namespace
