// The clip plan: segment and fault texts, the rules of each DV format for
// an audio mode, the automatic layout against the library's own, and the
// timeline's refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli/tool_error.h"
#include "demo/clip_plan.h"
#include "demo/clip_timeline.h"
#include "dvmux.h"

using namespace dvtool;

namespace {

// Follows option texts through the stages that make a clip: parsing, the check of a mode against a
// format, and the building of the timeline. The refusal tests look for a telling fragment of the
// message, so the words around it can change without breaking them. They run the call through
// usage_message, which hands back the text of a usage_error. A call that throws nothing gives "(no
// error)", which a case may also expect, while an exception of another type passes through and
// fails the test.
std::string usage_message(const std::function<void()> &f) {
    try {
        f();
    } catch (const usage_error &e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Plan, SegmentKeysChangeThePreviousMode) {
    // A segment with default values, used again below as the starting point for texts that must
    // not inherit from a or b.
    segment base;
    const segment a = parse_segment("3:rate=32000:12bit:channels=4:rec-start", base);
    EXPECT_EQ(a.first_frame, 3u);
    EXPECT_EQ(a.mode.rate, 32000u);
    EXPECT_TRUE(a.mode.twelve_bit);
    EXPECT_EQ(a.mode.channels, 4u);
    EXPECT_TRUE(a.rec_start);
    EXPECT_FALSE(a.video_only);
    // Inherited, except the marks; new channels without slots: automatic.
    segment b = parse_segment("9:slots=0.0,0.2", a);
    EXPECT_TRUE(b.mode.twelve_bit);
    EXPECT_FALSE(b.rec_start);
    EXPECT_FALSE(b.mode.auto_slots);
    // Slot 2 of DIF channel 0 holds the second channel, as the map counts channels from 0.
    EXPECT_EQ(b.mode.slot_map[0][2], 1);
    b = parse_segment("12:channels=2", b);
    EXPECT_TRUE(b.mode.auto_slots);
    const segment c = parse_segment("20:drift=47999:mute=1,2:signal=noise:level=-6", base);
    // A drift rate brings unlocked audio with it, with no need for the unlocked key.
    EXPECT_EQ(c.mode.drift, drift_kind::rate);
    EXPECT_TRUE(c.mode.is_unlocked());
    // The texts number channels from 1, the mode from 0.
    EXPECT_EQ(c.mode.muted, (std::vector<uint32_t>{0, 1}));
    // The level is stored as a factor, not in dB: 10^(-6/20) is about 0.501.
    EXPECT_NEAR(c.mode.level, 0.501, 0.001);
    // The locked key also takes back an inherited drift, since locked audio cannot drift.
    EXPECT_EQ(parse_segment("21:locked", c).mode.drift, drift_kind::none);
    EXPECT_TRUE(parse_segment("5:video-only", base).video_only);
}

TEST(Plan, BadTextsGetOneSentenceNamingThem) {
    struct Case {
        std::string text;
        bool fault;
        const char *message;
    };
    // The parsers know no format, so the limits here are the widest ones: 8 channels, and DIF
    // channels 0 to 3. The tighter limits of a given format come later, from mode_problem and
    // build_timeline.
    const Case cases[] = {
        {"x:rate=48000", false, "starts with its first frame number"},
        {"3:rate=22050", false, "32000, 44100 or 48000 Hz, not '22050'"},
        {"3:bogus", false, "unknown key 'bogus'"},
        {"3:12bit=1", false, "'12bit' takes no value in segment '3:12bit=1'"},
        {"3:slots=0.4", false, "DIF channel.slot"},
        {"3:slots=0.0,0.0", false, "named twice"},
        {"3:level=3", false, "-96 to 0"},
        {"3:mute=9", false, "8 channels at most"},
        {"3:mute=x", false, "numbered from 1, as in 3,4 or 3-4"},
        {"smudge", true, "unknown fault 'smudge'"},
        {"error-code:frames=5-2", true, "end before they start"},
        {"error-code:dif=4", true, "DIF channels are 0 to 3"},
        {"error-code:value=3", true, "takes no key 'value'"},
        {"tf1:seq=even", true, "takes no key 'seq'"},
        {"af-size:seq=odd", true, "takes no key 'seq'"},
        {"repeated-value:value=0", true, "silence or the error code"},
        {"repeated-value:value=0x8000", true, "silence or the error code"},
        {"af-size:samples=x", true, "samples must be a whole number"},
    };
    for (const Case &c : cases) {
        // The parsed result is dropped, as the message is all that counts. If a bad text is
        // accepted, m is "(no error)", which holds none of the fragments, so the case fails.
        const std::string m = usage_message([&] {
            if (c.fault)
                parse_fault(c.text);
            else
                parse_segment(c.text, segment{});
        });
        EXPECT_NE(m.find(c.message), std::string::npos) << c.text << ": " << m;
    }
    EXPECT_NE(usage_message([] { parse_timecode("24:00:00:00"); }).find("HH:MM:SS:FF"),
              std::string::npos);
    // The form of the date is right but 2023 is no leap year. The line after this one takes the
    // same day in 2024, with a space in place of the T.
    EXPECT_NE(usage_message([] { parse_date_time("2023-02-29"); }).find("no day 2023-02-29"),
              std::string::npos);
    EXPECT_EQ(parse_date_time("2024-02-29 12:30:05").minute, 30u);
}

// A segment file: one segment a line, comments and blank lines skipped, each
// kept with its line for messages; a file that cannot be read says why.
TEST(Plan, SegmentFilesKeepTheirLineNumbers) {
    const std::string path = testing::TempDir() + "segments.txt";
    {
        // The inner block closes the stream at its end, so the text is in the file before it is
        // read back.
        std::ofstream out(path);
        // Its first line after a UTF-8 byte order mark, as some editors save it.
        out << "\xEF\xBB\xBF# sessions\n3:rate=32000  # second session\n\n  12:mute=1\r\n";
    }
    const std::vector<segment_line> got = read_segment_file(path);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "3:rate=32000");
    // The number counts the comment and blank lines too, so it is the one an editor shows.
    EXPECT_EQ(got[0].origin, path + " line 2");
    EXPECT_EQ(got[1].text, "12:mute=1");
    EXPECT_EQ(got[1].origin, path + " line 4");
    // Removing the file sets up the second half of the test, where the same path can no longer be
    // opened.
    std::remove(path.c_str());
    try {
        read_segment_file(path);
        ADD_FAILURE() << "no error";
    } catch (const tool_error &e) {
        EXPECT_EQ(std::string(e.what()),
                  path + ": cannot read the segment file: No such file or directory");
    }
}

TEST(Plan, FaultTextsChooseFramesDifChannelsAndSequences) {
    const fault_spec f = parse_fault("error-code:frames=10-19:dif=0,1:seq=even");
    EXPECT_EQ(f.kind, fault_kind::error_code);
    EXPECT_EQ(f.first_frame, 10u);
    EXPECT_EQ(f.last_frame, 19u);
    // A bit mask with one bit for each DIF channel: 0 and 1 give 1 | 2 = 3.
    EXPECT_EQ(f.dif_channels, 3u);
    EXPECT_EQ(f.sequences, sequence_choice::even);
    const fault_spec g = parse_fault("repeated-value:frames=4:value=-0x10");
    // A single frame number sets both ends of the range.
    EXPECT_EQ(g.last_frame, 4u);
    EXPECT_EQ(*g.value, -16);
    // Without a frames key the fault has no end of its own, so it can reach the last frame of a
    // clip of any length.
    EXPECT_EQ(parse_fault("tf1").last_frame, UINT64_MAX);
    EXPECT_EQ(*parse_fault("af-size:samples=1602").samples, 1602u);
}

TEST(Plan, EachFormatCarriesOnlyItsModes) {
    struct Case {
        format_rules f;
        std::string segment;
        const char *problem;  // "" when the mode is carried
    };
    const format_rules iec{1, 1, 1}, smpte25{2, 0, 1}, smpte50{3, 1, 2}, smpte100{4, 0, 4};
    // The allowed sample counts decide how far the clock may drift: 47999 Hz at 25 frames a second
    // is about 1920 samples a frame, within 1896 to 1944, but 50000 Hz is 2000. Of the slots, 0.2
    // and 0.3 work without 0.0, while 0.1 needs 0.0 beside it.
    const Case cases[] = {
        {iec, "0:rate=44100", ""},
        {iec, "0:rate=32000:12bit:channels=4", ""},
        {iec, "0:rate=32000:12bit:slots=0.2,0.3", ""},
        {iec, "0:rate=48000:12bit", "12-bit audio is carried at 32000 Hz only, not at 48000 Hz"},
        {iec, "0:channels=3",
         "carries 2 channels of 16-bit audio (4 at 32000 Hz 12-bit) at most, not 3"},
        {iec, "0:slots=0.1", "which only the 12-bit mode has"},
        {iec, "0:rate=32000:12bit:slots=0.1", "needs slot 0.0 as well"},
        {iec, "0:slots=1.0", "carries audio in DIF channel 0 only, not in 1"},
        {iec, "0:channels=2:slots=0.0", "the slots name 1 channel but the mode has 2"},
        {iec, "0:mute=3", "channel 3 is muted but there are only 2"},
        {iec, "0:drift=47999", ""},
        {iec, "0:drift=50000", "outside the 1896 to 1944"},
        {iec, "0:rate=44100:drift=libdv", "pattern of 625/50 48000 Hz audio"},
        {smpte25, "0:rate=32000", "SMPTE 314M 25 Mb/s carries 48000 Hz audio only, not 32000 Hz"},
        {smpte25, "0:unlocked", "always locked"},
        {smpte25, "0:drift=47999", "cannot drift"},
        {smpte50, "0:channels=4", ""},
        {smpte50, "0:slots=2.0", "DIF channels 0 to 1 only, not in 2"},
        {smpte100, "0:channels=8", ""},
        {smpte100, "0:channels=8:12bit", "12-bit audio is a mode of IEC 61834 25 Mb/s"},
    };
    for (const Case &c : cases) {
        // The text itself must parse, as an error thrown here would end the test. What is under
        // test is whether the format carries the mode.
        const segment s = parse_segment(c.segment, segment{});
        const std::string p = mode_problem(c.f, s.mode);
        // A carried mode needs its own check: searching for an empty fragment succeeds in any
        // message, so find would let a refusal pass.
        if (!*c.problem)
            EXPECT_EQ(p, "") << c.segment;
        else
            EXPECT_NE(p.find(c.problem), std::string::npos) << c.segment << ": " << p;
    }
}

// The layout the generator expects is the one the library fills itself.
TEST(Plan, AutomaticSlotsAreTheLibrarysLayout) {
    for (int vf = 1; vf <= 5; ++vf)
        for (bool twelve : {false, true})
            for (uint32_t ch = 1; ch <= 8; ++ch) {
                audio_mode m;
                m.channels = ch;
                m.twelve_bit = twelve;
                // Each sample size gets a rate it can be carried at. 12-bit at 48000 Hz would be
                // refused and then skipped below, leaving the 12-bit layouts untested.
                m.rate = twelve ? 32000 : 48000;
                const format_rules f{vf, 1, 1};
                // Combinations that the format refuses have no layout to compare.
                if (!mode_problem(f, m).empty()) continue;
                int32_t mine[4][4];
                mode_slot_map(f, m, mine);
                dv_mux_settings st{};
                st.channels = static_cast<uint8_t>(ch);
                st.sample_rate = m.rate;
                st.bits_per_sample = twelve ? 12 : 16;
                // The stride is in bytes: one interleaved 16-bit sample for each channel, for the
                // 12-bit mode too.
                st.stride_floor = st.sample_stride = static_cast<int32_t>(2 * ch);
                st.auto_slot_map = 1;
                dv_video_settings v{};
                v.video_format = static_cast<uint8_t>(vf);
                uint8_t frame[1] = {0};
                int16_t pcm[1] = {0};
                // An empty frame: the call fills the map and stops at the frame.
                EXPECT_EQ(dv_muxaudio(frame, 0, pcm, 0, &st, &v), DVMUX_ERR_SHORT_BUFFER);
                // Compares all 16 entries, so unused slots must be marked the same way on both
                // sides. The call above has to come first, because it fills st.slot_map.
                EXPECT_EQ(std::memcmp(mine, st.slot_map, sizeof mine), 0)
                    << "format " << vf << ", " << ch << " channels, 12-bit " << twelve;
            }
}

TEST(Plan, TimelineRefusesWhatTheClipCannotHold) {
    const format_rules iec{1, 1, 1}, smpte50{3, 1, 2};
    // Builds a timeline from texts and returns the refusal. The texts are parsed before
    // usage_message is entered, so each must be valid by itself, and the message can come only
    // from build_timeline.
    auto build = [](const format_rules &f, std::vector<std::string> segs,
                    std::vector<std::string> faults, uint64_t frames) {
        clip_plan plan;
        plan.segments.push_back({});
        for (const std::string &s : segs) add_segment(plan.segments, s);
        for (const std::string &s : faults) plan.faults.push_back(parse_fault(s));
        return usage_message([&] { build_timeline(plan, f, frames); });
    };
    struct Case {
        std::string got;
        const char *message;
    };
    // A claimed size must differ from what the frame may hold. Locked 625-line audio at 48 kHz has
    // 1920 samples, so 1920 is true, and unlocked audio may have up to 1944, so 1930 proves
    // nothing. AF_SIZE has six bits, which end at 1896 + 63 = 1959. The last case is a plan that
    // must be accepted, to show that the lambda does not refuse everything.
    const Case cases[] = {
        {build(iec, {"20:rate=44100"}, {}, 10), "segment starts at frame 20, but the clip has 10"},
        {build(iec, {"5:rate=44100", "5:rate=32000"}, {}, 10),
         "segments must start at increasing frames; two start at frame 5"},
        {build(iec, {"6:rate=44100", "3:rate=32000"}, {}, 10),
         "segments must start at increasing frames; one at frame 3 follows one at frame 6"},
        {build(iec, {"5:channels=3"}, {}, 10), "(segment at frame 5)"},
        {build(iec, {}, {"error-code:frames=12"}, 10), "starts at frame 12"},
        {build(iec, {}, {"error-code:dif=1"}, 10), "frames have DIF channels 0 to 0"},
        {build(smpte50, {"0:channels=2"}, {"error-code:dif=1"}, 10), "carries no audio there"},
        {build(iec, {"4:video-only"}, {"error-code:frames=4-5"}, 10), "hits no DIF channel"},
        {build(iec, {}, {"af-size:samples=1920"}, 10), "which is no fault"},
        {build(iec, {"0:unlocked"}, {"af-size:samples=1930"}, 10), "claim more than 1944"},
        {build(iec, {}, {"af-size:samples=1800"}, 10), "AF_SIZE gives 1896 to 1959"},
        {build(iec, {}, {"error-code:frames=1"}, 10), "(no error)"},
    };
    for (const Case &c : cases) EXPECT_NE(c.got.find(c.message), std::string::npos) << c.got;
}

}  // namespace
