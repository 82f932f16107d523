// The analysis and report writers on clips made by the library: timing and
// drift, segments, habits reported once as info, the even/odd error split,
// channel states, timecode, and the XML report against its schema.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dv/dv_audio_reader.h"
#include "frame_builder.h"
#include "reader_fixture.h"
#include "report/analysis.h"
#include "report/report_writer.h"

namespace {

using namespace dvtool;
using reader_test::Mode;

// A sine of `amplitude` on every channel (none reaches -32768).
std::vector<int16_t> tone(unsigned channels, uint32_t samples, double amplitude, uint32_t start) {
    std::vector<int16_t> pcm(size_t{samples} * channels);
    for (uint32_t i = 0; i < samples; ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            const double x = std::sin(double(start + i) * (0.05 + 0.01 * c)) * amplitude;
            pcm[size_t{i} * channels + c] = static_cast<int16_t>(std::lround(x));
        }
    }
    return pcm;
}

std::vector<uint8_t> audio_frame(const Mode &m, double amplitude = 10000, uint32_t start = 0) {
    std::vector<uint8_t> f =
        dvmux_test::blank_frame(m.dsf, reader_test::dif_channels_of(m.video_format),
                                m.video_format == DVMUX_VIDEO_IEC_25 ? 0 : 1);
    std::vector<int16_t> pcm = tone(m.channels, m.samples, amplitude, start);
    EXPECT_EQ(reader_test::mux(f, pcm, m), 0);
    return f;
}

// Writes a timecode pack into every subcode sync block of the first DIF
// channel.
void set_timecode(std::vector<uint8_t> &f, uint8_t dsf, unsigned hh, unsigned mm, unsigned ss,
                  unsigned ff) {
    auto bcd = [](unsigned v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
    for (size_t q = 0; q < (dsf ? 12u : 10u); ++q) {
        for (size_t b = 1; b <= 2; ++b) {
            uint8_t *block = f.data() + q * 12000 + b * 80;
            for (size_t s = 0; s < 6; ++s) {
                uint8_t *p = block + 3 + 8 * s + 3;
                p[0] = 0x13;
                p[1] = bcd(ff);
                p[2] = bcd(ss);
                p[3] = bcd(mm);
                p[4] = bcd(hh);
            }
        }
    }
}

struct Outputs {
    Report report;
    std::string text, json, csv, xml;
};

FileInfo info_for(uint8_t video_format, uint8_t dsf) {
    FileInfo fi;
    fi.path = "clip.dv";
    fi.video_format = fi.detected_video_format = video_format;
    fi.profile_name = "test";
    fi.dsf = dsf;
    fi.dif_channels = reader_test::dif_channels_of(video_format);
    fi.frame_size = fi.dif_channels * (dsf ? 144000u : 120000u);
    fi.layout = video_format == 1 ? dvtool::PackLayout::iec61834 : dvtool::PackLayout::smpte;
    fi.frame_num = dsf ? 1 : 1001;
    fi.frame_den = dsf ? 25 : 30000;
    fi.timecode_fps = dsf ? 25 : 30;
    return fi;
}

// Runs the frames through the reader, the analysis and every writer.
Outputs analyse(const std::vector<std::vector<uint8_t>> &frames, const FileInfo &fi) {
    Analysis a(fi);
    dvtool::StreamChecker checker;
    WriterOptions wo;
    wo.program_version = "test";
    std::vector<std::unique_ptr<ReportWriter>> writers;
    for (ReportFormat f :
         {ReportFormat::text, ReportFormat::json, ReportFormat::csv, ReportFormat::xml}) {
        writers.push_back(make_report_writer(f, fi, wo));
    }
    Outputs o;
    std::string *outs[] = {&o.text, &o.json, &o.csv, &o.xml};
    uint64_t offset = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        dvtool::ReadOptions ro;
        ro.layout = fi.layout;
        dvtool::FrameAudio audio = dvtool::read_frame(frames[i], ro);
        checker.add(audio);
        FrameInput in;
        in.index = i;
        in.offset = offset;
        in.audio = &audio;
        in.bytes = frames[i];
        offset += frames[i].size();
        const FrameRecord &r = a.add(in);
        for (size_t w = 0; w < writers.size(); ++w) writers[w]->frame(r, *outs[w]);
    }
    o.report = a.finish();
    for (size_t w = 0; w < writers.size(); ++w) writers[w]->finish(o.report, *outs[w]);
    return o;
}

const ReportFinding *find(const Report &r, const std::string &name) {
    for (const ReportFinding &f : r.findings) {
        if (name == f.kind.name) return &f;
    }
    return nullptr;
}

// Validates an XML report with xmllint against the schema of what probe
// writes.
void expect_valid_xml(const std::string &xml, const std::string &name) {
    const std::string path = std::string(REPORT_WORK) + "/" + name + ".xml";
    std::ofstream(path) << xml;
    const std::string cmd = std::string(XMLLINT) + " --noout --schema '" + REPORT_XSD + "' '" +
                            path + "' 2>'" + path + ".log'";
    EXPECT_EQ(std::system(cmd.c_str()), 0)
        << "xmllint rejects " << path << "; see " << path << ".log";
}

// 625/50 48 kHz unlocked with 1919 samples every 25th frame, as libdv's
// encoder writes: 47,999 Hz effective, 75 ms short per hour.
TEST(Timing, UnlockedShortCountShowsItsDrift) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 100; ++i) {
        Mode m{DVMUX_VIDEO_IEC_25, 1, 48000, 16, 2, true, i % 25 == 24 ? 1919u : 1920u};
        frames.push_back(audio_frame(m, 8000, i * 1920));
    }
    const Outputs o = analyse(frames, info_for(1, 1));
    ASSERT_EQ(o.report.segments.size(), 1u);
    const SegmentTiming &t = o.report.segments[0].timing;
    EXPECT_EQ(t.samples, 100u * 1920 - 4);
    EXPECT_NEAR(t.effective_rate, 47999.0, 1e-6);
    EXPECT_NEAR(t.drift_ms_per_hour, -75.0, 1e-6);
    EXPECT_NEAR(t.drift_ms, -4.0 / 48000 * 1000, 1e-9);
    EXPECT_EQ(t.lock, "unlocked");
    const ReportFinding *d = find(o.report, "audio_drift");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->kind.severity, Severity::warning);
    EXPECT_NE(o.text.find("47999.000 Hz effective, drift -75.0 ms per hour"), std::string::npos)
        << o.text;
    EXPECT_NE(o.json.find("\"effective_rate\":47999.000000"), std::string::npos);
    EXPECT_FALSE(o.report.worst() == Severity::error);
    expect_valid_xml(o.xml, "drift");
}

// 525/60 44.1 kHz unlocked with exactly the samples of the frames' duration
// (1471 or 1472 a frame, 441441 in 300 frames): no drift, and none with a
// minus sign from rounding (-0.0 in the text, -0.000000 in JSON).
TEST(Timing, CountsOnTheClockHaveNoDriftNorANegativeZero) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint64_t i = 0; i < 300; ++i) {
        const uint64_t n = (i + 1) * 44100 * 1001 / 30000 - i * 44100 * 1001 / 30000;
        frames.push_back(
            audio_frame({DVMUX_VIDEO_IEC_25, 0, 44100, 16, 2, true, static_cast<uint32_t>(n)}));
    }
    const Outputs o = analyse(frames, info_for(1, 0));
    ASSERT_EQ(o.report.segments.size(), 1u);
    const SegmentTiming &t = o.report.segments[0].timing;
    EXPECT_EQ(t.samples, 441441u);
    EXPECT_EQ(t.drift_ms, 0.0);
    EXPECT_FALSE(std::signbit(t.drift_ms));
    EXPECT_FALSE(std::signbit(t.drift_ms_per_hour));
    EXPECT_NE(o.text.find("drift 0.0 ms per hour (0.000 ms over the segment)"), std::string::npos)
        << o.text;
    EXPECT_NE(o.json.find("\"drift_ms_per_hour\":0.000000,\"drift_ms\":0.000000"),
              std::string::npos)
        << o.json;
}

// What the counts show against the LF flag: unlocked counts that follow the
// locked 525/60 sequence are info; locked 625/50 at 1920 is plain locked.
TEST(Timing, LockFlagAgainstTheCounts) {
    struct Case {
        uint8_t dsf;
        bool unlocked;
        const char *lock;
        const char *finding;
    } cases[] = {
        {0, true, "marked unlocked, follows the locked sequence", "unlocked_follows_locked"},
        {0, false, "locked", nullptr},
        {1, false, "locked", nullptr},
    };
    for (const Case &c : cases) {
        std::vector<std::vector<uint8_t>> frames;
        for (uint32_t i = 0; i < 30; ++i) {
            const uint32_t n = c.dsf ? 1920 : (i % 5 == 0 ? 1600 : 1602);
            frames.push_back(audio_frame({DVMUX_VIDEO_IEC_25, c.dsf, 48000, 16, 2, c.unlocked, n}));
        }
        const Outputs o = analyse(frames, info_for(1, c.dsf));
        ASSERT_EQ(o.report.segments.size(), 1u);
        EXPECT_EQ(o.report.segments[0].timing.lock, c.lock) << int(c.dsf) << c.unlocked;
        EXPECT_NEAR(o.report.segments[0].timing.drift_ms_per_hour, 0, 1e-9);
        EXPECT_EQ(find(o.report, "audio_drift"), nullptr);
        if (c.finding) {
            EXPECT_NE(find(o.report, c.finding), nullptr);
        }
        EXPECT_TRUE(o.report.findings.empty() || o.report.worst() == Severity::info) << o.text;
    }
}

// LF = 1 in SMPTE packs (FFmpeg's muxer) is one info finding over the whole
// file, not an error per frame and place.
TEST(Findings, SmpteUnlockedFlagIsOneInfo) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 20; ++i) {
        std::vector<uint8_t> f =
            audio_frame({DVMUX_VIDEO_SMPTE_50, 0, 48000, 16, 4, false, i % 5 ? 1602u : 1600u});
        // LF is bit 8 of PC1 of every AAUX source pack (audio block 0 of
        // odd sequences, 3 of even ones).
        for (size_t q = 0; q < 20; ++q) {
            uint8_t *b = f.data() + q * 12000 + (6 + 16 * ((q % 10) % 2 ? 0 : 3)) * 80;
            if (b[3] == 0x50) b[4] |= 0x80;
        }
        frames.push_back(std::move(f));
    }
    const Outputs o = analyse(frames, info_for(DVMUX_VIDEO_SMPTE_50, 0));
    const ReportFinding *lf = find(o.report, "smpte_lf_unlocked");
    ASSERT_NE(lf, nullptr) << o.text;
    EXPECT_EQ(lf->kind.severity, Severity::info);
    EXPECT_EQ(lf->frames, 20u);
    ASSERT_EQ(lf->runs.size(), 1u);
    EXPECT_EQ(lf->dif_channel, -1);
    size_t count = 0;
    for (const ReportFinding &f : o.report.findings) count += f.kind.name == lf->kind.name;
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(o.report.worst(), Severity::info) << o.text;
    EXPECT_EQ(o.report.segments.size(), 1u);
}

// 0x8000 blocks only in odd DIF sequences: the map shows the odd-only split
// (one head), the XML carries dseq/aud with n and n_even, and validates.
TEST(ErrorMap, OddSequencesOnlyShowTheSplit) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 10; ++i) {
        std::vector<uint8_t> f = audio_frame({DVMUX_VIDEO_IEC_25, 1, 48000, 16, 2, false, 1920});
        if (i >= 4 && i <= 6) {
            // Audio blocks 2, 5 and 8 (no packs there) of sequences 1 and 3.
            for (size_t q : {1u, 3u}) {
                for (size_t k : {2u, 5u, 8u}) {
                    uint8_t *b = f.data() + q * 12000 + (6 + 16 * k) * 80;
                    for (size_t j = 8; j < 80; j += 2) b[j] = 0x80, b[j + 1] = 0x00;
                }
            }
        }
        frames.push_back(std::move(f));
    }
    const Outputs o = analyse(frames, info_for(1, 1));
    // Samples of 1920 that lie in those six blocks.
    uint64_t in_blocks = 0;
    for (uint32_t n = 0; n < 1920; ++n) {
        const dvtool::SamplePosition p = dvtool::sample_position(1, n);
        in_blocks += (p.sequence == 1 || p.sequence == 3) && p.block % 3 == 2;
    }
    const ErrorMap &m = o.report.error_map;
    EXPECT_EQ(m.split, "odd only");
    EXPECT_EQ(m.even.error_samples, 0u);
    EXPECT_EQ(m.odd.error_blocks, 3u * 6);
    EXPECT_EQ(m.odd.error_samples, 3 * in_blocks);
    ASSERT_EQ(m.cells.size(), 2u);
    EXPECT_EQ(m.cells[0].sequence, 1);
    EXPECT_EQ(m.cells[1].sequence, 3);
    EXPECT_EQ(m.cells[0].frames, 3u);
    const ReportFinding *e = find(o.report, "error_code_samples");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind.severity, Severity::error);
    ASSERT_EQ(e->runs.size(), 1u);
    EXPECT_EQ(e->runs[0].first, 4u);
    EXPECT_EQ(e->runs[0].last, 6u);
    EXPECT_EQ(e->runs[0].offset, 4u * 144000);
    EXPECT_EQ(o.report.segments[0].levels[0].error_samples, 3 * in_blocks);
    EXPECT_NE(o.xml.find("<dseq n=\"1\"><aud t=\"1\" n=\"3\"/></dseq>"), std::string::npos)
        << o.xml;
    EXPECT_NE(o.xml.find("<aud t=\"1\" n=\"6\" n_even=\"0\"/>"), std::string::npos);
    EXPECT_NE(o.text.find("odd only: one playback head"), std::string::npos) << o.text;
    expect_valid_xml(o.xml, "odd_only");
}

// 12-bit error codes (0x800) count as error codes too, in the map and in the
// channel's level.
TEST(ErrorMap, TwelveBitErrorCodes) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> f = dvmux_test::blank_frame(1, 1);
        std::vector<int16_t> pcm = tone(2, 1280, 9000, i * 1280);
        ASSERT_EQ(reader_test::mux(f, pcm, {DVMUX_VIDEO_IEC_25, 1, 32000, 12, 2, false, 1280}), 0);
        if (i == 1) {
            // Audio block 2 of sequence 0: every pair 0x800, 0x800.
            uint8_t *b = f.data() + (6 + 16 * 2) * 80;
            for (size_t j = 8; j + 2 < 80; j += 3) b[j] = 0x80, b[j + 1] = 0x80, b[j + 2] = 0x00;
        }
        frames.push_back(std::move(f));
    }
    const Outputs o = analyse(frames, info_for(1, 1));
    EXPECT_EQ(o.report.error_map.even.error_blocks, 1u) << o.text;
    EXPECT_EQ(o.report.error_map.split, "even only");
    ASSERT_EQ(o.report.segments.size(), 1u);
    EXPECT_GT(o.report.segments[0].levels[0].error_samples, 0u);
    EXPECT_EQ(o.report.segments[0].levels[0].error_samples,
              o.report.segments[0].levels[1].error_samples);
}

// A change of rate for two frames: three segments, a short one between, each
// with its own settings; the XML has one frames element per segment.
TEST(Segments, ShortBlipIsItsOwnSegment) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 12; ++i) {
        const bool blip = i == 5 || i == 6;
        frames.push_back(blip ? audio_frame({DVMUX_VIDEO_IEC_25, 1, 32000, 16, 2, false, 1280})
                              : audio_frame({DVMUX_VIDEO_IEC_25, 1, 48000, 16, 2, false, 1920}));
    }
    const Outputs o = analyse(frames, info_for(1, 1));
    const auto &s = o.report.segments;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].last_frame, 4u);
    EXPECT_EQ(s[1].first_frame, 5u);
    EXPECT_EQ(s[1].rate, 32000u);
    EXPECT_EQ(s[1].timing.samples, 2u * 1280);
    EXPECT_EQ(s[2].first_frame, 7u);
    const ReportFinding *blip = find(o.report, "short_segment");
    ASSERT_NE(blip, nullptr);
    EXPECT_EQ(blip->runs[0].first, 5u);
    EXPECT_EQ(blip->runs[0].last, 6u);
    const ReportFinding *change = find(o.report, "settings_change");
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->frames, 2u);
    size_t groups = 0;
    for (size_t at = 0; (at = o.xml.find("<frames ", at)) != std::string::npos; ++at) ++groups;
    EXPECT_EQ(groups, 3u);
    EXPECT_NE(o.xml.find("audio_rate=\"32000\""), std::string::npos);
    expect_valid_xml(o.xml, "segments");
}

// 32 kHz four-channel 12-bit with the second pair silent; 48 kHz with one
// channel of the pair silent; a half without packs is absent.
TEST(Levels, ActiveSilentAndAbsentChannels) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 5; ++i) {
        std::vector<uint8_t> f = dvmux_test::blank_frame(1, 1);
        std::vector<int16_t> pcm = tone(4, 1280, 12000, i * 1280);
        for (size_t j = 0; j < 1280; ++j) pcm[j * 4 + 2] = pcm[j * 4 + 3] = 0;
        ASSERT_EQ(reader_test::mux(f, pcm, {DVMUX_VIDEO_IEC_25, 1, 32000, 12, 4, false, 1280}), 0);
        frames.push_back(std::move(f));
    }
    const Outputs o = analyse(frames, info_for(1, 1));
    ASSERT_EQ(o.report.segments.size(), 1u);
    const auto &l = o.report.segments[0].levels;
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0].state, ChannelState::active);
    EXPECT_EQ(l[1].state, ChannelState::active);
    EXPECT_EQ(l[2].state, ChannelState::silent);
    EXPECT_EQ(l[3].state, ChannelState::silent);
    EXPECT_NEAR(l[0].peak_dbfs, 20 * std::log10(12000.0 / 32768), 0.2);
    EXPECT_NEAR(l[0].rms_dbfs, l[0].peak_dbfs - 3.01, 0.2);
    EXPECT_TRUE(std::isinf(l[2].peak_dbfs));
    EXPECT_NE(o.json.find("\"state\":\"silent\",\"peak_dbfs\":null"), std::string::npos) << o.json;
    EXPECT_EQ(o.report.segments[0].bits, 12u);
}

// Timecode: consecutive frames and a jump; the finding is keyed by frame,
// offset and timecode.
TEST(Time, TimecodeJumpIsKeyedByFrameOffsetAndTimecode) {
    std::vector<std::vector<uint8_t>> frames;
    for (unsigned i = 0; i < 6; ++i) {
        std::vector<uint8_t> f = audio_frame({DVMUX_VIDEO_IEC_25, 1, 48000, 16, 2, false, 1920});
        const unsigned ff = i < 3 ? 22 + i : 10 + i;  // 22,23,24 then 13,14,15
        set_timecode(f, 1, 1, 2, 3, ff);
        frames.push_back(std::move(f));
    }
    const Outputs o = analyse(frames, info_for(1, 1));
    EXPECT_EQ(o.report.time.first_timecode, "01:02:03:22");
    EXPECT_EQ(o.report.time.last_timecode, "01:02:03:15");
    EXPECT_EQ(o.report.time.timecode_jumps, 1u);
    const ReportFinding *j = find(o.report, "timecode_jump");
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->runs[0].first, 3u);
    EXPECT_EQ(j->runs[0].offset, 3u * 144000);
    EXPECT_EQ(j->runs[0].timecode, "01:02:03:13");
    EXPECT_NE(o.xml.find("tc=\"01:02:03:13\" tc_nc=\"1\""), std::string::npos) << o.xml;
    EXPECT_NE(o.csv.find(",01:02:03:13,1,0,"), std::string::npos) << o.csv;
    expect_valid_xml(o.xml, "timecode");
}

TEST(Time, NextTimecode) {
    struct Case {
        Timecode from;
        unsigned fps;
        Timecode to;
    } cases[] = {
        {{0, 0, 0, 24, false}, 25, {0, 0, 1, 0, false}},
        {{0, 59, 59, 29, false}, 30, {1, 0, 0, 0, false}},
        {{0, 0, 59, 29, true}, 30, {0, 1, 0, 2, true}},   // drop-frame skips 0 and 1
        {{0, 9, 59, 29, true}, 30, {0, 10, 0, 0, true}},  // but not each tenth minute
        {{23, 59, 59, 24, false}, 25, {0, 0, 0, 0, false}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.from.next(c.fps), c.to) << c.from.text() << " -> " << c.to.text();
    }
    EXPECT_EQ((Timecode{1, 2, 3, 4, true}).text(), "01:02:03;04");
}

// A file without audio: FFmpeg's TF1 0 and the missing audio are one info
// each, not warnings per frame; the CSV has one row per frame.
TEST(Findings, VideoOnlyFileIsInfo) {
    std::vector<std::vector<uint8_t>> frames;
    for (unsigned i = 0; i < 4; ++i) {
        std::vector<uint8_t> f = dvmux_test::blank_frame(0, 1);
        f[5] &= 0x7F;  // TF1 0 in every sequence
        for (size_t q = 0; q < 10; ++q) f[q * 12000 + 5] &= 0x7F;
        frames.push_back(std::move(f));
    }
    const Outputs o = analyse(frames, info_for(1, 0));
    EXPECT_EQ(o.report.worst(), Severity::info) << o.text;
    EXPECT_NE(find(o.report, "video_only"), nullptr);
    EXPECT_NE(find(o.report, "tf1_clear_video_only"), nullptr);
    ASSERT_EQ(o.report.segments.size(), 1u);
    EXPECT_EQ(o.report.segments[0].rate, 0u);
    size_t rows = 0;
    for (char c : o.csv) rows += c == '\n';
    EXPECT_EQ(rows, 1u + 4);
    expect_valid_xml(o.xml, "video_only");
}

// Findings and JSON text never cut a list short.
TEST(Findings, EveryRunIsKept) {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 40; ++i) {
        std::vector<uint8_t> f = audio_frame({DVMUX_VIDEO_IEC_25, 1, 48000, 16, 2, false, 1920});
        if (i % 2) {
            uint8_t *b = f.data() + 12000 + (6 + 16 * 2) * 80;
            b[8] = 0x80, b[9] = 0x00;
        }
        frames.push_back(std::move(f));
    }
    const Outputs o = analyse(frames, info_for(1, 1));
    const ReportFinding *e = find(o.report, "error_code_samples");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->runs.size(), 20u);
    EXPECT_EQ(e->count, 20u);
    EXPECT_EQ(o.json.find("..."), std::string::npos);
    EXPECT_NE(o.json.find("{\"first\":39,\"last\":39"), std::string::npos);
}

}  // namespace
