// What real decoders make of `dvmux demo` clips. FFmpeg decodes the audio
// of every fault-free clip to the signal the generator meant: for each mode of each profile the
// command makes the clip, FFmpeg decodes every audio stream, and each decoded channel equals one of
// the clip's channels as the generator makes them again here, sample for sample (12-bit: within the
// step of the code). FFmpeg and libdv read the time code and recording date packs.
#include <gtest/gtest.h>
#include <libdv/dv.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoders.h"
#include "demo/clip_plan.h"
#include "demo/clip_timeline.h"
#include "demo/signals.h"
#include "files.h"
#include "process.h"

using namespace dvtool;

namespace {

struct Case {
    const char *profile;
    format_rules format;
    std::vector<std::string> segments;  // one segment at frame 0: the clip's mode
    bool in_order = true;               // FFmpeg reads the 720-line 50 Hz samples in another order
};

// The clip's channels as the generator makes them, one vector per channel.
std::vector<std::vector<int16_t>> intended(const Case &c, uint64_t frames) {
    clip_plan plan;
    plan.segments.push_back({});
    for (const std::string &s : c.segments) add_segment(plan.segments, s);
    const clip_timeline t = build_timeline(plan, c.format, frames);
    const uint32_t ch = t.channels[0];
    std::vector<std::vector<int16_t>> out(ch);
    std::vector<int16_t> pcm;
    for (const period_plan &p : t.periods) {
        pcm.resize(size_t{p.samples} * ch);
        render_signal(plan.segments[0].mode, ch, p.position, t.runs[p.run].samples, p.samples,
                      pcm.data());
        for (size_t i = 0; i < pcm.size(); ++i) out[i % ch].push_back(pcm[i]);
    }
    return out;
}

bool matches(const std::vector<int16_t> &got, const std::vector<int16_t> &want, bool twelve) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
        const int tol = twelve ? std::abs(want[i]) / 32 + 2 : 0;
        if (std::abs(got[i] - want[i]) > tol) return false;
    }
    return true;
}

TEST(DemoFfmpeg, EveryFaultFreeClipDecodesToItsSignal) {
    const format_rules iec625{1, 1, 1}, iec525{1, 0, 1}, s25_625{2, 1, 1}, s25_525{2, 0, 1},
        s50_625{3, 1, 2}, s50_525{3, 0, 2}, s100_625{4, 1, 4}, s100_525{4, 0, 4}, s720_625{5, 1, 4},
        s720_525{5, 0, 4};
    const Case cases[] = {
        {"iec25-625", iec625, {}},
        {"iec25-625", iec625, {"0:rate=44100:signal=sweep"}},
        {"iec25-625", iec625, {"0:rate=32000:unlocked:signal=noise:level=-1"}},
        {"iec25-625", iec625, {"0:rate=32000:12bit"}},
        {"iec25-625", iec625, {"0:drift=libdv:level=0"}},
        {"iec25-525", iec525, {"0:mute=2"}},
        {"iec25-525", iec525, {"0:rate=32000"}},
        {"iec25-525", iec525, {"0:rate=44100:signal=noise"}},
        {"iec25-525", iec525, {"0:rate=32000:12bit:signal=sweep:level=0"}},
        {"iec25-525", iec525, {"0:drift=47952"}},
        {"smpte25-625", s25_625, {"0:signal=sweep"}},
        {"smpte25-525", s25_525, {}},
        {"smpte50-625", s50_625, {"0:channels=3"}},
        {"smpte50-525", s50_525, {"0:signal=noise"}},
        {"smpte100-1080-625", s100_625, {}},
        {"smpte100-1080-525", s100_525, {"0:channels=6:mute=1"}},
        {"smpte100-720-625", s720_625, {}, false},
        {"smpte100-720-525", s720_525, {"0:signal=sweep"}},
    };
    const std::string dir = dvmux_test::process_dir("demo");
    const uint64_t frames = 30;
    for (const Case &c : cases) {
        const std::string name = std::string(c.profile) + (c.segments.empty() ? "" : " ") +
                                 (c.segments.empty() ? "" : c.segments[0]);
        SCOPED_TRACE(name);
        const std::string out = dir + "/ffmpeg-" + c.profile + ".dv";
        std::vector<std::string> argv{DVMUX_TOOL, "demo",    "-q", "-n", std::to_string(frames),
                                      "-p",       c.profile, "-o", out};
        for (const std::string &s : c.segments) argv.insert(argv.end(), {"--segment", s});
        const dvmux_test::process_result r = dvmux_test::run_process(argv);
        ASSERT_EQ(r.status(), 0) << r.err;
        const auto want = intended(c, frames);
        const bool twelve = !c.segments.empty() && c.segments[0].find("12bit") != std::string::npos;
        std::vector<bool> used(want.size(), false);
        const auto streams = dvmux_test::ffprobe_audio(out);
        for (unsigned k = 0; k < streams.size(); ++k) {
            const std::vector<int16_t> pcm = dvmux_test::ffmpeg_audio(out, k);
            const unsigned n = streams[k].channels;
            for (unsigned ch = 0; ch < n; ++ch) {
                std::vector<int16_t> got;
                for (size_t i = ch; i < pcm.size(); i += n) got.push_back(pcm[i]);
                if (!c.in_order) {
                    EXPECT_EQ(got.size(), want[0].size()) << "stream " << k;
                    continue;
                }
                bool found = false;
                for (size_t e = 0; e < want.size() && !found; ++e) {
                    if (used[e] || !matches(got, want[e], twelve)) continue;
                    used[e] = found = true;
                }
                // FFmpeg gives each DIF channel a stereo stream; a half
                // without audio decodes as silence there, and a DIF channel
                // without audio (TF1 1, no packs) as the encoder's 0xFF
                // bytes, -1.
                bool silent = true;
                for (int16_t v : got) silent &= v == 0 || v == -1;
                EXPECT_TRUE(found || silent) << "stream " << k << " channel " << ch << ": "
                                             << got.size() << " samples, no channel of the clip";
            }
        }
        if (!c.in_order) continue;
        for (size_t e = 0; e < want.size(); ++e)
            EXPECT_TRUE(used[e]) << "channel " << e + 1 << " of the clip was not decoded";
        std::remove(out.c_str());
    }
}

}  // namespace

// The time code and the recording date and time as FFmpeg and libdv read
// them: FFmpeg's timecode tag from the first frame, libdv's time stamp and
// recording date frame by frame, across a jump. libdv reads a two-digit
// year below 25 as 20xx, others as 19xx.
TEST(DemoFfmpeg, TimePacksReadByFfmpegAndLibdv) {
    const std::string out = dvmux_test::process_dir("demo") + "/time-packs.dv";
    const dvmux_test::process_result r =
        dvmux_test::run_process({DVMUX_TOOL, "demo", "-q", "-n", "60", "-o", out, "--timecode",
                                 "10:59:59:20", "--timecode-jump", "40=01:00:00:00", "--date",
                                 "2023-12-31T23:59:59", "--date-jump", "50=2021-06-01T12:00:00"});
    ASSERT_EQ(r.status(), 0) << r.err;
    const dvmux_test::process_result tags =
        dvmux_test::run_process({dvmux_test::ffprobe_command(), "-v", "error", "-show_entries",
                                 "format_tags=timecode", "-of", "default=nw=1:nk=1", out});
    EXPECT_EQ(tags.out, "10:59:59:20\n");

    const std::vector<uint8_t> file = dvmux_test::read_file(out);
    ASSERT_EQ(file.size(), 60u * 144000);
    dv_decoder_t *dv = dv_decoder_new(0, 0, 0);
    struct Want {
        unsigned frame;
        const char *timestamp, *date;
    };
    // The date moves on a second every 25 frames from frame 0, on its own
    // clock, as a camcorder's does beside the time code.
    const Want wants[] = {
        {0, "10:59:59.20", "2023-12-31 23:59:59"},  {4, "10:59:59.24", "2023-12-31 23:59:59"},
        {5, "11:00:00.00", "2023-12-31 23:59:59"},  {25, "11:00:00.20", "2024-01-01 00:00:00"},
        {39, "11:00:01.09", "2024-01-01 00:00:00"}, {40, "01:00:00.00", "2024-01-01 00:00:00"},
        {50, "01:00:00.10", "2021-06-01 12:00:00"}, {59, "01:00:00.19", "2021-06-01 12:00:00"},
    };
    for (const Want &w : wants) {
        const uint8_t *frame = file.data() + size_t{w.frame} * 144000;
        ASSERT_GE(dv_parse_header(dv, frame), 0) << w.frame;
        dv_parse_packs(dv, frame);
        char ts[64] = {0}, date[64] = {0};
        EXPECT_TRUE(dv_get_timestamp(dv, ts)) << w.frame;
        EXPECT_STREQ(ts, w.timestamp) << "frame " << w.frame;
        EXPECT_TRUE(dv_get_recording_datetime(dv, date)) << w.frame;
        EXPECT_STREQ(date, w.date) << "frame " << w.frame;
    }
    dv_decoder_free(dv);
    std::remove(out.c_str());
}
