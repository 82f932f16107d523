/*
 * Turns the reader's per-frame audio results and the finished analysis into the HTML timeline
 * page. Each frame passed to add() is reduced to plain facts per DIF channel half, with levels
 * measured from the PCM and errors sorted by sequence parity, and goes straight to the builder, so
 * no frame is kept here. page() then takes the folded timeline, fills in the header and findings
 * from the report, and replaces the builder's segments with the report's, which know the timing.
 * Call page() after the last add(), since it draws what has been folded so far.
 */
#include "report/html/reader_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/cli.h"

namespace dvreport::html {
namespace {

// Maps by name rather than by cast, so the two enums need not share an order; a value outside the
// three cases reads as info.
Severity severity_of(dvtool::Severity s) {
    switch (s) {
        case dvtool::Severity::error:
            return Severity::error;
        case dvtool::Severity::warning:
            return Severity::warning;
        case dvtool::Severity::info:
            break;
    }
    return Severity::info;
}

// snprintf cuts the text at 63 characters and still terminates it, so a huge value is shortened
// rather than overrunning the buffer.
std::string fixed(double v, int decimals) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

// "48000 Hz 16-bit, 2 channels, locked; 47999.000 Hz effective, drift
// -75.0 ms per hour (-0.208 ms over the segment); channels 1 active
// -12.0 dBFS, 2 silent".
std::string segment_text(const dvtool::Segment &s) {
    // A rate of 0 marks a segment without audio, where the timing and level fields have nothing to
    // say.
    if (!s.rate) return "no audio";
    std::string t = std::to_string(s.rate) + " Hz " + std::to_string(s.bits) + "-bit, " +
                    std::to_string(s.channels) + " channel" + (s.channels == 1 ? "" : "s") + ", " +
                    s.timing.lock + "; " + fixed(s.timing.effective_rate, 3) +
                    " Hz effective, drift " + fixed(s.timing.drift_ms_per_hour, 1) +
                    " ms per hour (" + fixed(s.timing.drift_ms, 3) + " ms over the segment)";
    std::string levels;
    for (const dvtool::ChannelLevel &l : s.levels) {
        levels += (levels.empty() ? "" : ", ") + std::to_string(l.channel) + " " +
                  dvtool::channel_state_name(l.state);
        // The peak is added only when finite, so that a level of minus infinity is not printed as
        // a number.
        if (l.state == dvtool::ChannelState::active && std::isfinite(l.peak_dbfs)) {
            levels += " " + fixed(l.peak_dbfs, 1) + " dBFS";
        }
    }
    if (!levels.empty()) t += "; channels " + levels;
    return t;
}

}  // namespace

// The fraction is seconds per frame, not frames per second: 1001/30000 gives about 0.03337 s, 1/25
// gives 0.04 s.
ReaderTimeline::ReaderTimeline(const dvtool::FileInfo &file)
    : frame_seconds_(double(file.frame_num) / double(file.frame_den)) {}

void ReaderTimeline::add(const dvtool::StreamFrame &sf, const dvtool::FrameRecord &rec) {
    FrameFacts ff;
    ff.index = sf.index;
    ff.offset = sf.offset;
    if (rec.timecode) ff.timecode = rec.timecode->text();
    ff.timecode_jump = rec.timecode_jump;
    // The first frame of a run that carries the recording start flag.
    ff.record_start = rec.rec_start && !in_record_start_;
    // Updated after the comparison above, which needs the previous frame's flag: flags 0, 1, 1, 1,
    // 0 give one start, at the second frame.
    in_record_start_ = rec.rec_start;
    for (const dvtool::DifChannelAudio &dc : sf.audio.dif_channels) {
        for (uint8_t h = 0; h < 2; ++h) {
            const dvtool::HalfAudio &a = dc.half[h];
            HalfFacts hf;
            hf.dif_channel = dc.number;
            hf.half = h;
            hf.settings = {a.channels, a.bits, a.rate, a.locked};
            hf.samples = a.samples;
            // Stays fractional: 48000 Hz at 1001/30000 s is 1601.6 samples, and rounding it would
            // build up as false drift over the frames.
            hf.nominal = double(a.rate) * frame_seconds_;
            hf.packs_expected = dvtool::sequences_per_half(dc.dsf);
            hf.source_packs = a.source_packs;
            hf.control_packs = a.control_packs;
            const unsigned ch = a.channels;
            // The value an error code reads as (0x8000, or 0x800 expanded):
            // concealed by players, not heard, so left out of the levels.
            const int16_t err = a.bits == 12 ? dvtool::expand_nonlinear12(0x800) : int16_t{-32768};
            // Samples are interleaved, so the index modulo the channel count picks the channel.
            // Testing ch first keeps a half without audio from dividing by zero.
            for (size_t i = 0; ch && i < a.pcm.size(); ++i) {
                const int v = a.pcm[i];
                if (v == err) continue;
                const unsigned c = static_cast<unsigned>(i % ch);
                // Magnitude on a full scale of 1: a sample of -16384 gives 0.5. The value was
                // widened to int before abs(), so -32768 has a valid magnitude.
                const float x = float(std::abs(v)) / 32768.0f;
                hf.peak[c] = std::max(hf.peak[c], x);
                hf.sum_squares[c] += double(x) * double(x);
                ++hf.level_samples[c];
            }
            for (const dvtool::Finding &f : sf.audio.findings) {
                // A negative sequence names no single DIF sequence, so such a finding has no
                // parity and adds to neither count.
                if (f.dif_channel != dc.number || f.half != h || f.sequence < 0) continue;
                const int parity = f.sequence % 2;
                if (f.fault == dvtool::Fault::error_code_samples)
                    hf.error_samples[parity] += f.count;
                if (f.fault == dvtool::Fault::repeated_value_block) {
                    hf.repeated_blocks[parity] += f.count;
                }
            }
            // Halves without audio are passed on as well: the builder tells lost packs from a
            // stretch without audio by their pack counts.
            ff.halves.push_back(hf);
        }
    }
    builder_.add(ff);
}

std::string ReaderTimeline::page(const dvtool::Report &report) {
    Timeline t = builder_.finish();
    const dvtool::FileInfo &fi = report.file;
    t.file = dvtool::input_name(fi.path);
    t.profile = fi.profile_name;
    t.system = std::string(fi.dsf ? "625/50" : "525/60") + ", " + std::to_string(fi.dif_channels) +
               " DIF channel" + (fi.dif_channels == 1 ? "" : "s") + " per frame, " +
               (fi.layout == dvtool::PackLayout::iec61834 ? "IEC 61834" : "SMPTE") + " AAUX packs";
    t.frame_seconds = frame_seconds_;
    t.notes = report.notes;
    if (!report.time.first_recorded.empty()) {
        t.recorded = report.time.first_recorded + " to " + report.time.last_recorded;
    }
    // Without cells the text stays empty, which the page's input defines as nothing to tell.
    if (!report.error_map.cells.empty()) {
        const dvtool::ErrorMap &m = report.error_map;
        t.error_split = m.split + ": even DIF sequences " + std::to_string(m.even.error_samples) +
                        " error-code samples, " + std::to_string(m.even.repeated_blocks) +
                        " repeated blocks; odd " + std::to_string(m.odd.error_samples) + ", " +
                        std::to_string(m.odd.repeated_blocks);
        if (m.split == "even only" || m.split == "odd only") {
            t.error_split += " (one playback head, e.g. a clog, rather than the tape)";
        }
    }
    // The analysis' segments, which carry the timing.
    t.segments.clear();
    t.segments_cut = false;
    for (const dvtool::Segment &s : report.segments) {
        t.segments.push_back({s.first_frame, s.last_frame, segment_text(s)});
    }
    // The findings come from the analysis alone; the builder leaves this list empty.
    for (const dvtool::ReportFinding &rf : report.findings) {
        Finding f;
        f.severity = severity_of(rf.kind.severity);
        f.code = rf.kind.name;
        f.meaning = rf.kind.meaning;
        // A negative channel leaves the place empty, meaning the whole frame; a negative half
        // names the channel alone, as in "DIF 0".
        if (rf.dif_channel >= 0) {
            f.place = "DIF " + std::to_string(rf.dif_channel) +
                      (rf.half >= 0 ? " half " + std::to_string(rf.half) : "");
        }
        for (const dvtool::FrameRun &r : rf.runs) f.ranges.emplace_back(r.first, r.last);
        f.frames = rf.frames;
        f.count = rf.count;
        // The first run supplies offset and timecode, so the runs have to be in ascending order.
        // Without runs both keep their defaults.
        if (!rf.runs.empty()) {
            f.first_offset = rf.runs.front().offset;
            f.first_timecode = rf.runs.front().timecode;
        }
        t.findings.push_back(std::move(f));
    }
    return render_timeline_html(t);
}

}  // namespace dvreport::html
