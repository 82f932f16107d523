// Clips made by the generator on blank DV frames, read back with the tool's
// DV audio reader: every fault-free period decodes to the signal the
// generator meant, every fault is found where the timeline puts it and
// nothing else is found, and the time packs and record-start marks are
// where they belong.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "demo/clip_renderer.h"
#include "demo/fault_writers.h"
#include "demo/manifest.h"
#include "demo/signals.h"
#include "demo/time_packs.h"
#include "dv/dv_audio_reader.h"
#include "frame_builder.h"

using namespace dvtool;

namespace {

// Tests the generator against the reader in memory, with no clip file in between. make_clip turns
// option texts into a plan, the plan into a timeline and the timeline into rendered periods, and a
// clip keeps all three, since the bytes can be judged only beside the plan they came from.
// expect_the_signal makes the samples again from plan and timeline and compares them with the
// decoded ones, while expect_exactly_the_faults compares the reader's findings with those of
// period_findings. One index, the frame number from 0, serves both timeline.periods and periods,
// so the two must stay equally long and in the same order.
struct clip {
    clip_plan plan;
    clip_timeline timeline;
    std::vector<std::vector<uint8_t>> periods;
    // Filled by render. Its counts add up over the clip instead of starting anew with each period:
    // the manifest test finds 108 for a fault that spans two frames.
    std::vector<unsigned> changed;
};

// Renders a clip of `frames` frames of a format on blank frames.
clip make_clip(const format_rules &f, const std::vector<std::string> &segments,
               const std::vector<std::string> &faults, uint64_t frames,
               const time_plan &times = {}) {
    clip c;
    // The default segment comes first, so a clip without segment texts still has a mode from frame
    // 0, and the first text has a mode to change.
    c.plan.segments.push_back({});
    for (const std::string &s : segments) add_segment(c.plan.segments, s);
    for (const std::string &s : faults) c.plan.faults.push_back(parse_fault(s));
    c.plan.times = times;
    c.timeline = build_timeline(c.plan, f, frames);
    clip_info info;
    // A 625-line DIF channel takes 144000 bytes, so a format with two of them has frames of
    // 288000.
    info.frame_size = dif_channel_bytes(f.dsf) * f.dif_channels;
    info.labels_per_second = f.dsf ? 25 : 30;
    const clip_renderer r(c.plan, c.timeline, info,
                          dvmux_test::blank_frame(f.dsf, f.dif_channels, f.video_format != 1));
    // Scratch space for the samples, declared outside the loop so its memory can be used again for
    // the next period.
    std::vector<int16_t> pcm;
    for (uint64_t p = 0; p < c.timeline.periods.size(); ++p) {
        c.periods.emplace_back(r.period_bytes());
        r.render(p, c.periods.back().data(), pcm, c.changed);
    }
    return c;
}

using finding_set = std::set<std::pair<std::string, int>>;  // fault name, DIF channel

// Turns a set into one line, such as " error_code_samples@1", so that a failed comparison prints
// the names of the findings. An empty set becomes " (none)", which keeps it visible in the
// message.
std::string text(const finding_set &s) {
    std::string out;
    for (const auto &[name, d] : s) out += " " + name + "@" + std::to_string(d);
    return out.empty() ? " (none)" : out;
}

// The reader's findings per period are exactly what the timeline says; a
// broken locked sequence may show up to a sequence after the faulty frame.
void expect_exactly_the_faults(const clip &c) {
    const clip_timeline &t = c.timeline;
    std::vector<finding_set> expected(t.periods.size());
    // Broken sequences are kept apart from the other findings because they may be reported later
    // than the faulty frame. Comparing them period by period would fail on a correct report.
    std::map<int, std::vector<uint64_t>> broken_want, broken_got;  // per DIF channel
    for (uint64_t p = 0; p < t.periods.size(); ++p)
        for (const auto &f : period_findings(c.plan, t, p)) {
            if (f.first == "locked_sequence_broken")
                broken_want[f.second].push_back(p);
            else
                expected[p].insert(f);
        }
    // One checker serves the whole clip and gets the periods in frame order, because a locked
    // sequence spans several frames and cannot be judged from one.
    dvtool::StreamChecker checker;
    for (uint64_t p = 0; p < c.periods.size(); ++p) {
        dvtool::ReadOptions o;
        // The reader is told which pack layout to expect, IEC 61834 or SMPTE, since the findings
        // checked here include missing packs.
        o.layout =
            t.format.video_format == 1 ? dvtool::PackLayout::iec61834 : dvtool::PackLayout::smpte;
        dvtool::FrameAudio a = dvtool::read_frame(c.periods[p], o);
        checker.add(a);
        finding_set found;
        for (const dvtool::Finding &f : a.findings) {
            if (f.fault == dvtool::Fault::locked_sequence_broken)
                broken_got[f.dif_channel].push_back(p);
            else
                found.insert({dvtool::fault_name(f.fault), f.dif_channel});
        }
        EXPECT_EQ(text(found), text(expected[p])) << "period " << p;
    }
    for (auto &[d, want] : broken_want) {
        // The locked sequence at 525/60 is 15 frames long at 32 kHz and 5 at 48 kHz. The rate
        // comes from the first faulty period of the DIF channel and is used for all its faults, so
        // a clip with such faults at both rates would need a span for each. want has at least one
        // entry here, as its key is made by push_back.
        const uint64_t span =
            c.plan.segments[t.periods[want[0]].segment].mode.rate == 32000 ? 15 : 5;
        for (uint64_t w : want) {
            bool seen = false;
            // A fault at frame 2 of 48 kHz audio may be reported at frames 2 to 6. If the DIF
            // channel has no report, the lookup makes an empty list and seen stays false.
            for (uint64_t g : broken_got[d]) seen |= g >= w && g < w + span;
            EXPECT_TRUE(seen) << "no broken sequence found after period " << w;
        }
    }
    // Each report lies within a sequence of a faulty frame.
    for (auto &[d, got] : broken_got)
        for (uint64_t g : got) {
            // The other direction, which catches reports that no fault explains. It allows the
            // longer span of 15 at either rate, and a DIF channel without an expected break gets
            // an empty list, so a report there fails.
            bool near = false;
            for (uint64_t w : broken_want[d]) near |= g >= w && g < w + 15;
            EXPECT_TRUE(near) << "a broken sequence at period " << g << ", DIF channel " << d;
        }
}

// Every channel of every fault-free audio period decodes to the signal.
void expect_the_signal(const clip &c) {
    const clip_timeline &t = c.timeline;
    for (uint64_t p = 0; p < c.periods.size(); ++p) {
        const period_plan &pp = t.periods[p];
        if (!pp.audio) continue;
        bool faulty = false;
        // One hit in any DIF channel leaves out the whole period, so the sound channels of a
        // period are compared together or not at all.
        for (const fault_hit &h : t.hits) faulty |= h.period == p;
        if (faulty) continue;
        const audio_mode &m = c.plan.segments[pp.segment].mode;
        const uint32_t ch = t.channels[pp.segment];
        std::vector<int16_t> want(size_t{pp.samples} * ch);
        // The position within the run and the run's full length go in, not just the sample count,
        // so that the signal carries on across period borders instead of starting again in each
        // frame.
        render_signal(m, ch, pp.position, t.runs[pp.run].samples, pp.samples, want.data());
        const dvtool::FrameAudio a = dvtool::read_frame(c.periods[p]);
        // The sizes are asserted before the samples are compared, as the loop below indexes both
        // vectors with one counter. A failed ASSERT leaves this function but not the test that
        // called it.
        ASSERT_EQ(a.samples_per_channel(), pp.samples) << "period " << p;
        ASSERT_EQ(a.channel_count(), ch) << "period " << p;
        const std::vector<int16_t> got = a.interleaved();
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // 12-bit codes come back as a value of the code's input range.
            const int tol = m.twelve_bit ? std::abs(want[i]) / 32 + 1 : 0;
            ASSERT_LE(std::abs(got[i] - want[i]), tol)
                << "period " << p << " sample " << i / ch << " channel " << i % ch;
        }
    }
}

// The fields are the video format, the DSF flag (1 for 625 lines, 0 for 525) and the number of DIF
// channels.
const format_rules kIec625{1, 1, 1}, kIec525{1, 0, 1}, kSmpte25_525{2, 0, 1}, kSmpte50_625{3, 1, 2},
    kSmpte100_525{4, 0, 4}, kSmpte720_625{5, 1, 4};

TEST(Clip, EveryModeOfEveryFormatDecodesToItsSignal) {
    struct Case {
        format_rules f;
        std::vector<std::string> segments;
    };
    // An empty list keeps the default mode. Slots are written as DIF channel.slot, so slots=0.2
    // leaves slot 0.0 empty, and the lone channel must still come back as the first one.
    const Case cases[] = {
        {kIec625, {}},
        {kIec625, {"0:rate=44100"}},
        {kIec625, {"0:rate=32000:unlocked:signal=sweep"}},
        {kIec625, {"0:rate=32000:12bit:signal=noise:level=-3"}},
        {kIec625, {"0:rate=32000:12bit:channels=3:signal=tone:level=0"}},
        {kIec525, {"0:level=0"}},
        {kIec525, {"0:rate=32000"}},
        {kIec525, {"0:rate=48000:unlocked:channels=1:slots=0.2"}},
        {kIec525, {"0:rate=32000:12bit:slots=0.0,0.2"}},
        {kSmpte25_525, {"0:signal=noise"}},
        {kSmpte50_625, {"0:channels=3"}},
        {kSmpte100_525, {"0:signal=sweep"}},
        {kSmpte720_625, {"0:channels=5:mute=2"}},
    };
    for (const Case &k : cases) {
        const std::string name = std::to_string(k.f.video_format) + (k.f.dsf ? "-625 " : "-525 ") +
                                 (k.segments.empty() ? "" : k.segments[0]);
        SCOPED_TRACE(name);
        // Twelve frames hold two whole five-frame sequences of 48 kHz audio at 525/60, so the
        // sequence is also seen to start over.
        const clip c = make_clip(k.f, k.segments, {}, 12);
        expect_the_signal(c);
        expect_exactly_the_faults(c);
    }
}

TEST(Clip, EachFaultIsFoundWhereItWasWrittenAndNowhereElse) {
    struct Case {
        format_rules f;
        std::vector<std::string> segments;
        std::string fault;
    };
    // The tf1 cases cover a DIF channel with audio, one that a two-channel mode leaves empty, and
    // a video-only frame. The af-size cases include 525-line audio at 48 and 32 kHz, where a wrong
    // size can also break the locked sequence.
    const Case cases[] = {
        {kIec625, {}, "error-code:frames=2-3"},
        {kIec625, {}, "error-code:frames=1:seq=even"},
        {kIec625, {"0:rate=32000:12bit"}, "error-code:frames=4:seq=odd"},
        {kSmpte50_625, {}, "error-code:frames=1:dif=1"},
        {kIec525, {}, "repeated-value:frames=3"},
        {kIec625, {"0:rate=32000:12bit"}, "repeated-value:frames=3:value=0x123"},
        {kIec625, {}, "no-source-pack:frames=1-2:seq=even"},
        {kIec625, {}, "no-source-pack:frames=5"},
        {kSmpte100_525, {}, "no-control-pack:frames=2:dif=3:seq=odd"},
        {kIec525, {}, "af-size:frames=2"},
        {kIec525, {"0:rate=32000"}, "af-size:frames=4"},
        {kIec625, {}, "af-size:frames=6"},
        {kIec625, {"0:rate=44100"}, "af-size:frames=1"},
        {kIec625, {}, "tf1:frames=3"},
        {kSmpte50_625, {"0:channels=2"}, "tf1:frames=3:dif=1"},
        {kIec625, {"4:video-only"}, "tf1:frames=5:dif=0"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.fault + " " + std::to_string(k.f.video_format));
        // Twenty frames leave room for late reports: a break at frame 4 of 32 kHz audio may show
        // up as late as frame 18.
        const clip c = make_clip(k.f, k.segments, {k.fault}, 20);
        expect_exactly_the_faults(c);
        expect_the_signal(c);
    }
}

// Several sessions on one tape: 3 frames of 44.1 kHz stereo, then 12-bit
// four-channel 32 kHz, a muted pair, a video-only stretch, and back.
TEST(Clip, SegmentsChangeTheModeAtTheirFrames) {
    // Each segment inherits the mode before it, so the one at frame 6 only adds the muting, and
    // the one at frame 10 has to undo 12-bit, four channels and muting by name. The video-only
    // mark is not inherited.
    const clip c =
        make_clip(kIec525,
                  {"0:rate=44100", "3:rate=32000:12bit:channels=4:rec-start", "6:mute=3,4",
                   "8:video-only", "10:rate=48000:16bit:channels=2:mute=none"},
                  {}, 14);
    expect_the_signal(c);
    expect_exactly_the_faults(c);
    const clip_timeline &t = c.timeline;
    EXPECT_EQ(t.periods[2].samples, 1472u);  // 44.1 kHz at 525/60: 1471 or 1472
    EXPECT_EQ(t.periods[3].samples, 1066u);  // a new run: the 32 kHz sequence starts anew
    // Frames 3, 4 and 5 come before it in the run, with 1066, 1068 and 1068 samples, which makes
    // 3202.
    EXPECT_EQ(t.periods[6].position, 1066u + 2 * 1068);  // the muted pair goes on in the run
    EXPECT_EQ(t.periods[10].samples, 1600u);             // after video only, 1600 first
    // Five segments give three runs: frames 0 to 2, 3 to 7 and 10 to 13. Muting does not start a
    // run, and the video-only stretch has none.
    EXPECT_EQ(t.runs.size(), 3u);
    // A record start in the same mode marks the frame and keeps the sequence.
    const clip marked = make_clip(kIec525, {"7:rec-start"}, {}, 12);
    EXPECT_EQ(marked.timeline.runs.size(), 1u);
    // Frame 7 is the third of its five-frame sequence, which has 1602 samples. A sequence started
    // anew by the mark would give 1600.
    EXPECT_EQ(marked.timeline.periods[7].samples, 1602u);
    EXPECT_EQ(dvtool::read_frame(marked.periods[7]).dif_channels[0].half[1].control.rec_st, 0);
    expect_exactly_the_faults(marked);
    // Frame 7 lies in the muted stretch. The muted channels still count, so there are four, and
    // the texts' channels 3 and 4 are indexes 2 and 3 here.
    const dvtool::FrameAudio a = dvtool::read_frame(c.periods[7]);
    ASSERT_EQ(a.channel_count(), 4u);
    for (int16_t v : a.interleaved(std::vector<unsigned>{2, 3})) ASSERT_EQ(v, 0);
    // REC ST 0 in the control packs of the record start only.
    EXPECT_EQ(dvtool::read_frame(c.periods[3]).dif_channels[0].half[0].control.rec_st, 0);
    EXPECT_EQ(dvtool::read_frame(c.periods[4]).dif_channels[0].half[0].control.rec_st, 1);
    EXPECT_TRUE(dvtool::read_frame(c.periods[8]).dif_channels[0].tf1_no_audio);
}

TEST(Clip, DriftFollowsTheRecordersClock) {
    // Fifty frames are two seconds at 25 frames a second, enough for the libdv pattern to come
    // round twice.
    const clip slow = make_clip(kIec625, {"0:drift=47999"}, {}, 50);
    const clip libdv = make_clip(kIec625, {"0:drift=libdv"}, {}, 50);
    uint64_t total = 0;
    for (uint64_t p = 0; p < 50; ++p) {
        total += slow.timeline.periods[p].samples;
        // One short frame in 25 gives 24 * 1920 + 1919 = 47999 samples a second, the same average
        // as the other clip. Here the place of the short frame is fixed too.
        EXPECT_EQ(libdv.timeline.periods[p].samples, p % 25 == 24 ? 1919u : 1920u) << p;
    }
    // Only the sum is checked for this clip, so the rounding may place its short frames anywhere
    // as long as no sample is lost or gained over the two seconds.
    EXPECT_EQ(total, 2u * 47999);
    const dvtool::FrameAudio a = dvtool::read_frame(libdv.periods[24]);
    EXPECT_EQ(a.samples_per_channel(), 1919u);
    EXPECT_FALSE(a.dif_channels[0].half[0].locked);
    expect_the_signal(libdv);
    expect_exactly_the_faults(slow);
}

TEST(Clip, TimeCodeAndRecordingDateAdvanceAndJump) {
    time_plan times;
    // Two frames before the hour, so frame 2 carries into seconds, minutes and hours at once, and
    // the jump at frame 3 follows straight after.
    times.start = parse_timecode("10:59:59:23");
    times.jumps.push_back({3, parse_timecode("01:00:00:00")});
    times.date = parse_date_time("2026-12-31T23:59:59");
    const clip c = make_clip(kIec625, {}, {}, 4, times);
    // Copies the five bytes of a pack, its type byte first, from an offset within a period.
    auto pack_at = [&](uint64_t p, size_t offset) {
        return std::vector<uint8_t>(c.periods[p].begin() + static_cast<std::ptrdiff_t>(offset),
                                    c.periods[p].begin() + static_cast<std::ptrdiff_t>(offset) + 5);
    };
    // The first 80 bytes are the header block. Then come the 3-byte ID of the subcode block and
    // the 3-byte ID of the sync block, so the packs start at bytes 86, 94 and 102, each sync block
    // being 3 + 5 bytes.
    const size_t ssyb0 = 80 + 3 + 3, ssyb1 = ssyb0 + 8, ssyb2 = ssyb1 + 8;
    // The digits are BCD, in the order frames, seconds, minutes, hours, with flag bits set above
    // them: 59 becomes 0x59 | 0x80 = 0xD9 and hour 10 becomes 0x10 | 0xC0 = 0xD0.
    EXPECT_EQ(pack_at(0, ssyb0), (std::vector<uint8_t>{0x13, 0x23, 0xD9, 0xD9, 0xD0}));
    EXPECT_EQ(pack_at(1, ssyb0), (std::vector<uint8_t>{0x13, 0x24, 0xD9, 0xD9, 0xD0}));
    EXPECT_EQ(pack_at(2, ssyb0), (std::vector<uint8_t>{0x13, 0x00, 0x80, 0x80, 0xD1}));
    EXPECT_EQ(pack_at(3, ssyb0), (std::vector<uint8_t>{0x13, 0x00, 0x80, 0x80, 0xC1}));
    // 2026-12-31 is a Thursday (4); one second later it is 2027.
    EXPECT_EQ(pack_at(0, ssyb1), (std::vector<uint8_t>{0x62, 0xFF, 0xF1, 0x92, 0x26}));
    EXPECT_EQ(pack_at(0, ssyb2), (std::vector<uint8_t>{0x63, 0xC0, 0xD9, 0xD9, 0xE3}));
    // VAUX: after the source and source control packs of each block.
    EXPECT_EQ(pack_at(0, 3 * 80 + 3 + 10), pack_at(0, ssyb1));
    // AAUX: even sequences carry date and time in audio blocks 5 and 6.
    EXPECT_EQ(pack_at(0, audio_block_at(0, 5) + 3)[0], 0x52);
    // In an odd sequence the time pack sits in audio block 3, not 6. The 3 added to the offset
    // skips the block's ID.
    EXPECT_EQ(pack_at(0, audio_block_at(1, 3) + 3)[0], 0x53);
    EXPECT_EQ(pack_at(0, audio_block_at(0, 5) + 3)[2], 0xF1);
    EXPECT_EQ(add_seconds(parse_date_time("2026-12-31T23:59:59"), 1).year, 2027);
    // The leap day exists in 2024 but not in 2023, where the same second leads to March.
    EXPECT_EQ(add_seconds(parse_date_time("2024-02-28T23:59:59"), 1).day, 29u);
    EXPECT_EQ(add_seconds(parse_date_time("2023-02-28T23:59:59"), 1).month, 3u);
    expect_exactly_the_faults(c);
}

TEST(Clip, ManifestListsSegmentsFaultsAndPlaces) {
    const clip c = make_clip(kSmpte50_625, {"4:video-only", "6:channels=4"},
                             {"error-code:frames=1-2:dif=1:seq=even", "tf1:frames=4:dif=0,1"}, 8);
    // The clip was rendered in memory, so the file's name, profile and frame size are given by
    // hand. 288000 is two DIF channels of 144000 bytes.
    clip_info info;
    info.file = "x.dv";
    info.profile = "smpte50-625";
    info.frame_size = 288000;
    const std::string j = manifest_json(info, c.plan, c.timeline, c.changed);
    // Each part must match character for character, so the order of the keys and the lack of
    // spaces are tested too. The count of 108 is 2 frames * 6 even sequences * 9 audio blocks in
    // one DIF channel. Frame ranges include their last frame: video only ends at 5 because the
    // next segment starts at 6.
    for (const char *part :
         {"\"type\":\"dvmux-demo-manifest\",\"version\":1", "\"frames\":8",
          "{\"first_frame\":4,\"last_frame\":5,\"video_only\":true,\"rec_start\":false,"
          "\"findings\":[\"no_audio\"]}",
          "\"channels\":4,\"slots\":[\"0.0\",\"0.2\",\"1.0\",\"1.2\"]",
          "\"fault\":\"error-code\",\"option\":\"error-code:frames=1-2:dif=1:seq=even\","
          "\"sequences\":\"even\",\"changed\":108,\"places\":[{\"dif_channel\":1,"
          "\"frames\":[[1,2]],\"findings\":[\"error_code_samples\"]}]",
          "\"dif_channel_headers\":2,\"places\":[{\"dif_channel\":0,\"frames\":[[4,4]],"
          "\"findings\":[\"tf1_audio_without_packs\"]},{\"dif_channel\":1,\"frames\":[[4,4]],"
          "\"findings\":[\"tf1_audio_without_packs\"]}]"})
        EXPECT_NE(j.find(part), std::string::npos) << part << "\nin " << j;
}

}  // namespace
