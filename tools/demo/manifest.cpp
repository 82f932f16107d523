/*
 * Turns a clip plan and its timeline into the JSON answer sheet for a checker. expected_findings
 * maps one fault on one DIF channel to finding names; period_findings merges those of all hits in
 * a period and adds what only the whole frame shows. manifest_json uses both, writing the segments
 * first, then each fault with the frames it hit, then time code, dates and record starts. The
 * findings are derived from the plan and timeline, not read from the written clip, so they hold
 * only while they match what the fault writers do.
 */
#include "demo/manifest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "demo/signals.h"
#include "report/json_out.h"

namespace dvtool {
namespace {

const char *format_name(int video_format) {
    static const char *const kNames[] = {"IEC 61834 25 Mb/s", "SMPTE 314M 25 Mb/s",
                                         "SMPTE 314M 50 Mb/s", "SMPTE 370M 100 Mb/s 1080-line",
                                         "SMPTE 370M 100 Mb/s 720-line"};
    // Format numbers start at 1, the table at 0.
    return video_format >= 1 && video_format <= 5 ? kNames[video_format - 1] : "unknown";
}

std::string two(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02u", v % 100);
    return b;
}

std::string timecode_text(const timecode &t) {
    return two(t.hours) + ":" + two(t.minutes) + ":" + two(t.seconds) + ":" + two(t.frames);
}

std::string date_time_text(const date_time &d) {
    return std::to_string(d.year) + "-" + two(d.month) + "-" + two(d.day) + "T" + two(d.hour) +
           ":" + two(d.minute) + ":" + two(d.second);
}

// Runs of consecutive numbers as [first, last] pairs.
void ranges(JsonOut &j, const char *key, const std::set<uint64_t> &values) {
    j.begin_array(key);
    // The inner loop moves the iterator on, so the header has no step. A set is sorted and free of
    // duplicates, so 3, 4, 5, 9 gives [3,5] and [9,9], and an empty set gives an empty array.
    for (auto it = values.begin(); it != values.end();) {
        const uint64_t first = *it;
        uint64_t last = first;
        while (++it != values.end() && *it == last + 1) last = *it;
        j.begin_array().value(first).value(last).end_array();
    }
    j.end_array();
}

void mode_fields(JsonOut &j, const audio_mode &m, const clip_timeline &t, unsigned seg) {
    j.field("rate", m.rate).field("bits", m.twelve_bit ? 12 : 16).field("locked", !m.is_unlocked());
    if (m.drift == drift_kind::none) {
        j.null_field("drift");
    } else {
        // A libdv drift has its rate fixed here at 47999, whatever drift_rate holds; the other
        // kind reports the plan's own figure.
        j.begin_object("drift")
            .field("kind", m.drift == drift_kind::libdv ? "libdv" : "rate")
            .field("rate", m.drift == drift_kind::libdv ? 47999u : m.drift_rate)
            .end_object();
    }
    const uint32_t channels = t.channels[seg];
    j.field("channels", channels);
    j.begin_array("slots");
    // Each entry reads as DIF channel, dot, slot, both from 0, as in "1.0". Only map entries equal
    // to 1 are listed.
    for (unsigned d = 0; d < 4; ++d)
        for (unsigned s = 0; s < 4; ++s)
            if (t.slot_maps[seg][d][s] == 1) j.value(std::to_string(d) + "." + std::to_string(s));
    j.end_array();
    // The others carry no audio: TF1 1, no AAUX pack, the video encoder's
    // bytes in their audio blocks.
    j.begin_array("dif_channels_with_audio");
    for (unsigned d = 0; d < t.format.dif_channels; ++d)
        if (dif_channel_has_audio(t.slot_maps[seg], d)) j.value(uint64_t{d});
    j.end_array();
    j.field("signal", signal_name(m.signal));
    // This is 20 log10 of the level rounded to two decimals: a level of 0.5 gives -602.06, then
    // -602, then -6.02.
    j.field("level_dbfs", std::round(2000.0 * std::log10(m.level)) / 100.0);
    j.begin_array("tones_hz");
    // Muted channels keep their entry, so that the index in this array stays the channel number.
    // Other signals leave the array empty.
    if (m.signal == signal_kind::tone)
        for (uint32_t c = 0; c < channels; ++c) j.value(static_cast<uint64_t>(tone_frequency(c)));
    j.end_array();
    j.begin_array("muted");
    // Channels count from 0 in the plan but from 1 in the manifest.
    for (uint32_t c : m.muted) j.value(uint64_t{c} + 1);
    j.end_array();
}

}  // namespace

std::vector<std::string> expected_findings(const fault_spec &f, const format_rules &format,
                                           const audio_mode &m, uint32_t samples, bool has_audio) {
    switch (f.kind) {
        case fault_kind::error_code:
            return {"error_code_samples"};
        case fault_kind::repeated_value:
            return {"repeated_value_block"};
        case fault_kind::no_source_pack:
            // Without any source pack the DIF channel's TF1 0 claims audio
            // that nothing describes.
            if (f.sequences == sequence_choice::all)
                return {"missing_source_pack", "tf1_audio_without_packs"};
            return {"missing_source_pack"};
        case fault_kind::no_control_pack:
            return {"missing_control_pack"};
        case fault_kind::af_size: {
            const uint32_t claim = af_size_claim(f, format, m, samples);
            // A false count that itself belongs to the 525/60 locked sequence passes a range check
            // and shows only as a break in the order. In a 1602-sample period at 48 kHz, a claim
            // of 1600 gives locked_sequence_broken and a claim of 1603 af_size_out_of_range.
            const bool locked_count =
                format.dsf == 0 && !m.is_unlocked() &&
                (m.rate == 48000 ? claim == 1600 || claim == 1602 : claim == 1066 || claim == 1068);
            return {locked_count ? "locked_sequence_broken" : "af_size_out_of_range"};
        }
        case fault_kind::tf1:
            break;
    }
    // The tf1 fault inverts the flag, so a DIF channel with audio now denies its packs and one
    // without now claims audio it lacks.
    return {has_audio ? "tf1_no_audio_with_packs" : "tf1_audio_without_packs"};
}

std::vector<std::pair<std::string, int>> period_findings(const clip_plan &plan,
                                                         const clip_timeline &t, uint64_t p) {
    // The set drops a finding that two faults cause on the same DIF channel, and fixes the order
    // of the result: by name, then by DIF channel.
    std::set<std::pair<std::string, int>> out;
    const period_plan &pp = t.periods[p];
    const auto &map = t.slot_maps[pp.segment];
    unsigned with_audio = 0, without_source = 0;
    for (unsigned d = 0; d < t.format.dif_channels; ++d)
        with_audio += dif_channel_has_audio(map, d);
    // The hits are in period order.
    const auto first =
        std::lower_bound(t.hits.begin(), t.hits.end(), p,
                         [](const fault_hit &h, uint64_t q) { return h.period < q; });
    for (auto it = first; it != t.hits.end() && it->period == p; ++it) {
        const fault_hit &h = *it;
        const fault_spec &f = plan.faults[h.fault];
        // A video-only period has no audio on any DIF channel, even though its segment still has a
        // slot map.
        const bool audio = pp.audio && dif_channel_has_audio(map, h.dif_channel);
        for (const std::string &n :
             expected_findings(f, t.format, plan.segments[pp.segment].mode, pp.samples, audio))
            out.insert({n, static_cast<int>(h.dif_channel)});
        // A fault on only the odd or even sequences leaves source packs in the others, so it does
        // not count towards silencing the frame.
        without_source +=
            f.kind == fault_kind::no_source_pack && f.sequences == sequence_choice::all;
    }
    // With two DIF channels carrying audio, losing the source packs of one is not enough; losing
    // both adds no_audio. The test of with_audio keeps 0 >= 0 from counting as a loss.
    if (!pp.audio || (with_audio && without_source >= with_audio)) out.insert({"no_audio", -1});
    return {out.begin(), out.end()};
}

std::string manifest_json(const clip_info &info, const clip_plan &plan, const clip_timeline &t,
                          const std::vector<unsigned> &changed) {
    JsonOut j;
    const format_rules &f = t.format;
    j.begin_object();
    j.field("type", "dvmux-demo-manifest").field("version", 1);
    j.field("file", info.file).field("profile", info.profile);
    j.field("video_format", f.video_format).field("format", format_name(f.video_format));
    j.field("system", f.dsf ? "625/50" : "525/60").field("dsf", unsigned{f.dsf});
    j.field("frames", t.frames).field("frame_size", static_cast<uint64_t>(info.frame_size));
    j.field("dif_channels", f.dif_channels);

    j.begin_array("segments");
    for (unsigned s = 0; s < plan.segments.size(); ++s) {
        const segment &seg = plan.segments[s];
        // A segment ends just before the next begins, so the plan's segments must be in frame
        // order. Starts at 0 and 100 in a clip of 250 frames give 0 to 99 and 100 to 249.
        const uint64_t last =
            s + 1 < plan.segments.size() ? plan.segments[s + 1].first_frame - 1 : t.frames - 1;
        uint64_t samples = 0;
        // The limits start crossed, so the first audio period sets both.
        uint32_t lo = UINT32_MAX, hi = 0;
        for (const period_plan &p : t.periods)
            if (p.segment == s && p.audio) {
                samples += p.samples;
                lo = std::min(lo, p.samples);
                hi = std::max(hi, p.samples);
            }
        j.begin_object();
        j.field("first_frame", seg.first_frame).field("last_frame", last);
        j.field("video_only", seg.video_only).field("rec_start", seg.rec_start);
        if (seg.video_only) {
            // A video-only segment gets no mode fields or sample counts, since its mode describes
            // nothing in the clip.
            j.begin_array("findings").value(std::string("no_audio")).end_array();
        } else {
            mode_fields(j, seg.mode, t, s);
            j.field("samples", samples).field("samples_min", lo).field("samples_max", hi);
            j.begin_array("findings");
            if (seg.mode.drift != drift_kind::none) j.value(std::string("drift"));
            j.end_array();
        }
        j.end_object();
    }
    j.end_array();

    j.begin_array("faults");
    for (unsigned fi = 0; fi < plan.faults.size(); ++fi) {
        const fault_spec &fs = plan.faults[fi];
        // Frames per DIF channel and the findings there.
        std::map<std::pair<unsigned, std::set<std::string>>, std::set<uint64_t>> places;
        std::set<std::string> findings;
        uint64_t total = 0;
        for (size_t h = 0; h < t.hits.size(); ++h) {
            const fault_hit &hit = t.hits[h];
            if (hit.fault != fi) continue;
            const period_plan &p = t.periods[hit.period];
            // changed runs parallel to t.hits, so the index is that of the hit in the whole list,
            // not within this fault. Hits beyond its end add nothing.
            total += h < changed.size() ? changed[h] : 0;
            const bool audio =
                p.audio && dif_channel_has_audio(t.slot_maps[p.segment], hit.dif_channel);
            std::set<std::string> here;
            for (const std::string &n :
                 expected_findings(fs, f, plan.segments[p.segment].mode, p.samples, audio))
                here.insert(n);
            // Whether audio is lost altogether depends on the other hits of the period, so it has
            // to be asked of period_findings. A video-only period is left out because its no_audio
            // is not this fault's doing.
            if (fs.kind == fault_kind::no_source_pack)
                for (const auto &pf : period_findings(plan, t, hit.period))
                    if (pf.first == "no_audio" && p.audio) here.insert(pf.first);
            findings.insert(here.begin(), here.end());
            places[{hit.dif_channel, here}].insert(p.first_frame);
        }
        j.begin_object();
        j.field("fault", fault_name(fs.kind)).field("option", fs.text);
        if (fs.kind != fault_kind::tf1 && fs.kind != fault_kind::af_size)
            j.field("sequences", sequence_choice_name(fs.sequences));
        // The value appears only when the plan gives one; the writer's default is left unsaid.
        if (fs.kind == fault_kind::repeated_value && fs.value) j.field("value", int64_t{*fs.value});
        // Null stands for a claim chosen per period, which has no single number: it may be 1600 in
        // one frame and 1602 in the next.
        if (fs.kind == fault_kind::af_size) {
            if (fs.samples)
                j.field("claimed_samples", uint64_t{*fs.samples});
            else
                j.null_field("claimed_samples");
        }
        // A tf1 hit changes exactly one header, so its total is a count of headers; the other
        // kinds total blocks or packs.
        j.field(fs.kind == fault_kind::tf1 ? "dif_channel_headers" : "changed", total);
        j.begin_array("places");
        for (const auto &[where, frames] : places) {
            j.begin_object().field("dif_channel", where.first);
            ranges(j, "frames", frames);
            j.begin_array("findings");
            for (const std::string &n : where.second) j.value(n);
            j.end_array().end_object();
        }
        j.end_array();
        j.begin_array("findings");
        for (const std::string &n : findings) j.value(n);
        j.end_array();
        j.end_object();
    }
    j.end_array();

    j.begin_object("time_code");
    j.field("start", timecode_text(plan.times.start));
    j.field("labels_per_second", info.labels_per_second);
    j.begin_array("jumps");
    for (const auto &[frame, tc] : plan.times.jumps)
        j.begin_object().field("frame", frame).field("value", timecode_text(tc)).end_object();
    j.end_array();
    j.end_object();
    if (plan.times.date) {
        j.begin_object("recording_date");
        j.field("start", date_time_text(*plan.times.date));
        j.begin_array("jumps");
        for (const auto &[frame, d] : plan.times.date_jumps)
            j.begin_object().field("frame", frame).field("value", date_time_text(d)).end_object();
        j.end_array();
        j.end_object();
    } else {
        j.null_field("recording_date");
    }
    j.begin_array("record_starts");
    // Starts come from the periods, so each is given as the first frame of its period.
    for (const period_plan &p : t.periods)
        if (p.rec_start) j.value(p.first_frame);
    j.end_array();
    j.end_object();
    return j.text() + "\n";
}

}  // namespace dvtool
