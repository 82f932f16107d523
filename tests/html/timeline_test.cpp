// The timeline page's builder and escaping, without a browser: columns fold
// without losing or double-counting a frame, bands and marks land on their
// frames, and no string from a file reaches the page unescaped.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "report/html/html_report.h"

using namespace dvreport::html;

namespace {

const HalfSettings k48{1, 16, 48000, true};
const HalfSettings k32pair{2, 12, 32000, false};

HalfFacts half(uint8_t dif, uint8_t h, HalfSettings s, uint32_t samples, double nominal) {
    HalfFacts f;
    f.dif_channel = dif;
    f.half = h;
    f.settings = s;
    f.samples = samples;
    f.nominal = nominal;
    f.packs_expected = 6;
    f.source_packs = f.control_packs = 6;
    return f;
}

// Frame i of a synthetic stream: error codes in the odd sequences of every
// 7th frame, one sample fewer than nominal in every 25th, a level that
// grows with i.
FrameFacts frame(uint64_t i) {
    FrameFacts f;
    f.index = i;
    f.offset = i * 144000;
    HalfFacts h = half(0, 0, k48, i % 25 == 0 ? 1919 : 1920, 1920);
    if (i % 7 == 0) h.error_samples[1] = 96;
    h.peak[0] = float(i % 100) / 100.0f;
    h.sum_squares[0] = 1.0;
    h.level_samples[0] = 1920;
    f.halves.push_back(h);
    return f;
}

TEST(TimelineBuilder, FoldsColumnsWithoutLosingAFrame) {
    for (uint64_t frames : {1u, 63u, 64u, 65u, 1000u, 4097u}) {
        SCOPED_TRACE("frames " + std::to_string(frames));
        TimelineBuilder b(64);
        for (uint64_t i = 0; i < frames; ++i) b.add(frame(i));
        const Timeline t = b.finish();
        ASSERT_LE(t.columns.size(), 64u);
        const uint64_t per = t.frames_per_column;
        EXPECT_EQ(per & (per - 1), 0u) << "a power of two";
        EXPECT_EQ(t.columns.size(), (frames + per - 1) / per);
        ASSERT_EQ(t.lanes.size(), 1u);
        const Lane &l = t.lanes[0];
        double drift = 0;
        for (size_t c = 0; c < t.columns.size(); ++c) {
            const Column &col = t.columns[c];
            ASSERT_EQ(col.first, c * per);
            ASSERT_EQ(col.last, std::min(frames, (c + 1) * per) - 1);
            // What the column's frames hold, counted directly.
            uint64_t errors = 0, samples = 0;
            float peak = 0;
            for (uint64_t i = col.first; i <= col.last; ++i) {
                const HalfFacts h = frame(i).halves[0];
                errors += h.error_samples[1];
                samples += h.samples / 2;  // three of the six sequences are odd
                peak = std::max(peak, h.peak[0]);
                drift += double(h.samples) - h.nominal;
            }
            EXPECT_NEAR(l.error_share[1][c], double(errors) / double(samples), 1e-6) << c;
            EXPECT_EQ(l.error_share[0][c], 0) << c;
            EXPECT_NEAR(l.drift_ms[c], drift / 48.0, 1e-3) << c;
            const double want_db = peak > 0 ? 20 * std::log10(peak) : -120;
            EXPECT_NEAR(l.peak_db[0][c], want_db, 1e-3) << c;
        }
    }
}

TEST(TimelineBuilder, BandsSegmentsAndMarksAtTheirFrames) {
    TimelineBuilder b;
    for (uint64_t i = 0; i < 100; ++i) {
        FrameFacts f;
        f.index = i;
        f.timecode = "tc" + std::to_string(i);
        f.record_start = i == 0 || i == 42;
        f.timecode_jump = i == 70;
        // 48 kHz to frame 39, a blip of 2 frames of 32 kHz pairs, 48 kHz
        // again; frame 50 lost the source packs of half 0 (it stays in its band),
        // frames 60-69 have none (a stretch without audio); the packs of
        // half 1 say "no audio" from frame 80.
        const HalfSettings s = i == 40 || i == 41 ? k32pair : k48;
        HalfFacts a = half(0, 0, s, s.rate == 48000 ? 1920 : 1280, s.rate == 48000 ? 1920 : 1280);
        if (i == 50 || (i >= 60 && i < 70)) {
            a.source_packs = 0, a.settings = {}, a.samples = 0;
            a.control_packs = i == 50 ? 6 : 0;  // control packs alone tell nothing of the audio
        }
        HalfFacts c = i >= 80 ? half(0, 1, {}, 0, 0) : half(0, 1, s, a.samples, a.nominal);
        f.halves = {c, a};  // any order
        b.add(f);
    }
    const Timeline t = b.finish();
    ASSERT_EQ(t.lanes.size(), 2u);
    EXPECT_EQ(t.lanes[0].half, 0);
    auto bands = [](const Lane &l) {
        std::vector<std::tuple<uint64_t, uint64_t, HalfSettings>> out;
        for (const Band &x : l.bands) out.emplace_back(x.first, x.last, x.settings);
        return out;
    };
    using B = std::vector<std::tuple<uint64_t, uint64_t, HalfSettings>>;
    EXPECT_EQ(bands(t.lanes[0]), (B{{0, 39, k48},
                                    {40, 41, k32pair},
                                    {42, 59, k48},
                                    {60, 69, HalfSettings{}},
                                    {70, 99, k48}}));
    EXPECT_EQ(bands(t.lanes[1]),
              (B{{0, 39, k48}, {40, 41, k32pair}, {42, 79, k48}, {80, 99, HalfSettings{}}}));
    EXPECT_EQ(t.lanes[0].frames_missing_packs[50], 1u);
    uint32_t ticks = 0;
    for (uint32_t n : t.lanes[0].frames_missing_packs) ticks += n;
    for (uint32_t n : t.lanes[1].frames_missing_packs) ticks += n;
    EXPECT_EQ(ticks, 1u) << "frame 50 only";
    std::vector<std::pair<uint64_t, std::string>> segments;
    for (const Segment &x : t.segments) segments.emplace_back(x.first, x.text);
    const std::string one = "1 ch 48 kHz 16-bit locked", two = "2 ch 48 kHz 16-bit locked";
    EXPECT_EQ(segments, (std::vector<std::pair<uint64_t, std::string>>{
                            {0, two},
                            {40, "4 ch 32 kHz 12-bit pair unlocked"},
                            {42, two},
                            {60, one},
                            {70, two},
                            {80, one}}));
    ASSERT_EQ(t.marks.size(), 3u);
    EXPECT_EQ(t.marks[1].frame, 42u);
    EXPECT_EQ(t.marks[2].kind, Mark::timecode_jump);
    EXPECT_EQ(t.marks[2].frame, 70u);
    EXPECT_EQ(t.marks[2].timecode_from, "tc69");
}

TEST(TimelineBuilder, TooManyChangesStopInOneLastBand) {
    TimelineBuilder b;
    const uint64_t n = TimelineBuilder::kMaxBands + 500;
    for (uint64_t i = 0; i < n; ++i) {
        FrameFacts f;
        f.index = i;
        f.halves = {half(0, 0, i % 2 ? k48 : k32pair, 1920, 1920)};
        b.add(f);
    }
    const Timeline t = b.finish();
    EXPECT_EQ(t.lanes[0].bands.size(), TimelineBuilder::kMaxBands);
    EXPECT_TRUE(t.lanes[0].bands_cut);
    EXPECT_EQ(t.lanes[0].bands.back().last, n - 1);
    EXPECT_TRUE(t.segments_cut);
}

TEST(PageEscaping, StringsForTextAttributesAndScript) {
    const struct {
        std::string in, html, json;
    } cases[] = {
        {"plain", "plain", "\"plain\""},
        {"<b a='1'>&\"", "&lt;b a=&#39;1&#39;&gt;&amp;&quot;",
         "\"\\u003cb a='1'\\u003e\\u0026\\\"\""},
        {"</script><!--", "&lt;/script&gt;&lt;!--", "\"\\u003c/script\\u003e\\u003c!--\""},
        {"a\x01"
         "b\\",
         "a\xEF\xBF\xBD"
         "b\\",
         "\"a\\u0001b\\\\\""},
        {"tab\tline\nend", "tab&#9;line&#10;end", "\"tab\\u0009line\\u000aend\""},
        {"dos\r\nend", "dos&#13;&#10;end", "\"dos\\u000d\\u000aend\""},
        {"line\xE2\x80\xA8sep", "line\xE2\x80\xA8sep", "\"line\\u2028sep\""},
        {"bad\xFF\xC0\xAF utf-8", "bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD utf-8",
         "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD utf-8\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(html_escape(c.in), c.html) << c.in;
        EXPECT_EQ(script_json_string(c.in), c.json) << c.in;
    }
}

// Every string of a Timeline carries markup; none may reach the page as
// markup, and the page has exactly its own two script elements.
TEST(PageEscaping, NoStringFromTheFileBecomesMarkup) {
    const std::string evil = "<img src=x onerror=alert(1)></script><script>alert(2)</script>\xFF";
    TimelineBuilder b;
    for (uint64_t i = 0; i < 3; ++i) {
        FrameFacts f;
        f.index = i;
        f.timecode = evil;
        f.timecode_jump = i == 2;
        f.halves = {half(0, 0, k48, 1920, 1920)};
        b.add(f);
    }
    Timeline t = b.finish();
    t.file = t.profile = t.system = evil;
    t.frame_seconds = 0.04;
    t.notes = {evil};
    t.findings.push_back({Severity::error, evil, evil, evil, {{0, 1}}, 2, 2, 0, evil});
    const std::string page = render_timeline_html(t);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("alert(2)</script>"), std::string::npos);
    size_t scripts = 0;
    for (size_t at = page.find("<script"); at != std::string::npos;
         at = page.find("<script", at + 1)) {
        ++scripts;
    }
    EXPECT_EQ(scripts, 2u);
}

}  // namespace
