// probe --json, version 2 (JSON.md).
#include <cmath>

#include "report/json_out.h"
#include "report/report_writer.h"

namespace dvtool {

namespace {

// JSON has no infinity or NaN, so a level of minus infinity, which the text table shows as -inf,
// becomes null here. The key is written either way.
void number_or_null(JsonOut &j, const char *key, double v) {
    if (std::isfinite(v)) {
        j.field(key, v);
    } else {
        j.null_field(key);
    }
}

// An empty string stands for "not there" in the report's text fields. Writing null keeps the key
// in place and lets a reader tell a missing timecode from a real one.
void text_or_null(JsonOut &j, const char *key, const std::string &v) {
    if (v.empty()) {
        j.null_field(key);
    } else {
        j.field(key, v);
    }
}

// Writes the runs in the order given, with both ends inclusive in the sense the text table uses: a
// single frame has first equal to last. An empty list still gives an empty array, so readers can
// loop without a test.
void runs(JsonOut &j, const char *key, const std::vector<FrameRun> &rs) {
    j.begin_array(key);
    for (const FrameRun &r : rs) {
        j.begin_object().field("first", r.first).field("last", r.last).field("offset", r.offset);
        text_or_null(j, "timecode", r.timecode);
        j.end_object();
    }
    j.end_array();
}

void totals(JsonOut &j, const char *key, const ErrorTotals &t) {
    j.begin_object(key)
        .field("error_samples", t.error_samples)
        .field("error_blocks", t.error_blocks)
        .field("repeated_blocks", t.repeated_blocks)
        .field("zero_blocks", t.zero_blocks)
        .end_object();
}

// frame() and finish() each build their own JsonOut and append one closed object plus a line feed,
// so no container stays open between calls. The path and the options are copied, so the FileInfo
// given to the constructor need not outlive it.
class JsonWriter : public ReportWriter {
  public:
    JsonWriter(const FileInfo &f, const WriterOptions &o) : path_(f.path), options_(o) {}

    void frame(const FrameRecord &r, std::string &out) override {
        // Returns before anything is appended, so without the option the output is the file's line
        // alone.
        if (!options_.frames) return;
        JsonOut j;
        j.begin_object()
            .field("type", "frame")
            .field("file", path_)
            .field("frame", r.index)
            .field("offset", r.offset);
        j.field("segment", r.segment);
        // A record without a timecode passes "" here, which text_or_null turns into null. The same
        // goes for the recording date below.
        text_or_null(j, "timecode", r.timecode ? r.timecode->text() : "");
        j.field("timecode_jump", r.timecode_jump).field("timecode_repeat", r.timecode_repeat);
        text_or_null(j, "recorded", r.recorded ? r.recorded->text() : "");
        j.field("rec_start", r.rec_start).field("rec_end", r.rec_end);
        // Braces allow only conversions that cannot lose a value. If one of these fields became
        // wider than unsigned, the build would fail instead of the report showing a cut number.
        j.field("channels", r.channels).field("samples", unsigned{r.samples});
        j.field("rate", unsigned{r.rate}).field("locked", r.locked);
        j.field("error_samples", unsigned{r.error_samples});
        j.field("error_blocks", unsigned{r.error_blocks});
        j.field("error_blocks_even", unsigned{r.error_blocks_even});
        j.field("repeated_blocks", unsigned{r.repeated_blocks});
        j.field("zero_blocks", unsigned{r.zero_blocks});
        j.field("no_pack_aud", r.no_pack_aud);
        j.field("no_sourceorcontrol_aud", r.no_sourceorcontrol_aud);
        j.field("full_conceal_aud", r.full_conceal_aud);
        j.begin_array("findings");
        for (const FrameFinding &f : r.findings) {
            j.begin_object().field("fault", f.name).field("dif_channel", f.dif_channel);
            j.field("half", f.half).field("sequence", f.sequence).field("block", f.block);
            j.field("count", unsigned{f.count}).field("value", unsigned{f.value}).end_object();
        }
        j.end_array();
        // Unlike the timecode, this key is left out when there is nothing to say, so readers must
        // test for its presence and not for null.
        if (!r.problem.empty()) j.field("problem", r.problem);
        j.end_object();
        out += j.text();
        out += '\n';
    }

    void finish(const Report &rep, std::string &out) override {
        const FileInfo &f = rep.file;
        JsonOut j;
        j.begin_object().field("type", "file").field("version", 2).field("file", f.path);
        j.field("size", f.size);
        // The overridden flag is not stored anywhere: it is true when the format in use differs
        // from the detected one, the same test that prints "(as asked)" in the text table.
        j.begin_object("profile")
            .field("video_format", f.video_format)
            .field("name", f.profile_name)
            .field("short_name", f.profile_short_name)
            .field("detected_video_format", f.detected_video_format)
            .field("overridden", f.video_format != f.detected_video_format)
            .field("why", f.why)
            .field("dif_channels", f.dif_channels)
            .field("layout", layout_name(f.layout))
            .end_object();
        // The name and the number come from the same flag: nonzero is 625/50, zero is 525/60.
        j.field("system", f.dsf ? "625/50" : "525/60").field("dsf", unsigned{f.dsf});
        j.field("frame_size", unsigned{f.frame_size});
        // Seconds per frame as a fraction, so no rounding reaches the reader. With num 1001 and
        // den 30000, 30000 frames last exactly 1001 seconds.
        j.begin_object("frame_duration")
            .field("num", unsigned{f.frame_num})
            .field("den", unsigned{f.frame_den})
            .end_object();
        j.field("frames", rep.frames).field("duration_seconds", rep.duration_seconds);
        j.field("bad_frames", rep.bad_frames).field("truncated_frames", rep.truncated_frames);
        j.field("channels", rep.channels);
        // The counts are cast because size_t and uint64_t are different types on some platforms,
        // and the choice of field() overload would then be ambiguous. The object stays open here
        // so that worst can join it.
        j.begin_object("summary")
            .field("errors", static_cast<uint64_t>(rep.count(Severity::error)))
            .field("warnings", static_cast<uint64_t>(rep.count(Severity::warning)))
            .field("info", static_cast<uint64_t>(rep.count(Severity::info)));
        // worst() may come back empty, so it is tested before it is dereferenced; the key is then
        // null.
        if (rep.worst()) {
            j.field("worst", severity_name(*rep.worst()));
        } else {
            j.null_field("worst");
        }
        j.end_object();

        // Segments without audio get the same keys as the others, timing and levels included,
        // while the text table stops after their first line.
        j.begin_array("segments");
        for (const Segment &s : rep.segments) {
            j.begin_object().field("index", s.index);
            j.field("first_frame", s.first_frame).field("last_frame", s.last_frame);
            j.field("frames", s.frames()).field("offset", s.offset);
            text_or_null(j, "first_timecode", s.first_timecode);
            text_or_null(j, "last_timecode", s.last_timecode);
            j.field("system", s.dsf ? "625/50" : "525/60");
            j.field("rate", unsigned{s.rate}).field("bits", s.bits).field("channels", s.channels);
            j.field("locked", s.locked);
            j.begin_array("halves");
            for (const HalfSettings &h : s.halves) {
                j.begin_object().field("dif_channel", h.dif_channel).field("half", h.half);
                // A negative mode means that there is none to report. It becomes null so that it
                // cannot be read as a mode number.
                if (h.audio_mode < 0) {
                    j.null_field("audio_mode");
                } else {
                    j.field("audio_mode", h.audio_mode);
                }
                j.field("channels", h.channels);
                // With no channels in the half, the bits, rate, locked and emphasis keys are left
                // out altogether. Readers should look at channels first.
                if (h.channels) {
                    j.field("bits", h.bits).field("rate", unsigned{h.rate});
                    j.field("locked", h.locked).field("emphasis", h.emphasis);
                }
                j.end_object();
            }
            j.end_array();
            j.field("frames_without_audio", s.frames_without_audio);
            const SegmentTiming &t = s.timing;
            j.begin_object("timing").field("samples", t.samples);
            j.field("duration_seconds", t.duration_seconds);
            // The segment's own rate again, placed beside effective_rate so that the two can be
            // compared within this object.
            j.field("nominal_rate", unsigned{s.rate});
            j.field("effective_rate", t.effective_rate);
            j.field("drift_ms_per_hour", t.drift_ms_per_hour).field("drift_ms", t.drift_ms);
            j.field("counts_follow_locked", t.counts_follow_locked).field("lock", t.lock);
            j.end_object();
            j.begin_array("levels");
            for (const ChannelLevel &l : s.levels) {
                j.begin_object().field("channel", l.channel);
                j.field("dif_channel", l.dif_channel).field("half", l.half);
                j.field("state", channel_state_name(l.state));
                number_or_null(j, "peak_dbfs", l.peak_dbfs);
                number_or_null(j, "rms_dbfs", l.rms_dbfs);
                j.field("samples", l.samples).field("error_samples", l.error_samples);
                j.end_object();
            }
            // Closes the levels array and then the segment's object, which was opened at the top
            // of the loop.
            j.end_array().end_object();
        }
        j.end_array();

        j.begin_array("findings");
        for (const ReportFinding &x : rep.findings) {
            j.begin_object().field("fault", x.kind.name);
            j.field("severity", severity_name(x.kind.severity)).field("meaning", x.kind.meaning);
            j.field("dif_channel", x.dif_channel).field("half", x.half);
            j.field("frames", x.frames).field("count", x.count);
            // Repeats the start of the first run for readers that do not want the list. front()
            // needs at least one run, so a finding must not arrive with an empty list.
            j.field("first_frame", x.runs.front().first);
            runs(j, "runs", x.runs);
            j.end_object();
        }
        j.end_array();

        const ErrorMap &m = rep.error_map;
        // The even and odd totals come before the cells. The map is written even when it has no
        // cells, unlike in the text table, where it is then left out.
        j.begin_object("error_map").field("split", m.split);
        totals(j, "even", m.even);
        totals(j, "odd", m.odd);
        j.begin_array("cells");
        for (const ErrorCell &c : m.cells) {
            j.begin_object().field("dif_channel", c.dif_channel).field("sequence", c.sequence);
            j.field("half", c.half).field("error_samples", c.error_samples);
            j.field("error_blocks", c.error_blocks).field("repeated_blocks", c.repeated_blocks);
            j.field("zero_blocks", c.zero_blocks).field("frames", c.frames).end_object();
        }
        j.end_array().end_object();

        const TimeSummary &t = rep.time;
        j.begin_object("time");
        text_or_null(j, "first_timecode", t.first_timecode);
        text_or_null(j, "last_timecode", t.last_timecode);
        j.field("frames_with_timecode", t.frames_with_timecode);
        j.field("timecode_jumps", t.timecode_jumps).field("timecode_repeats", t.timecode_repeats);
        text_or_null(j, "first_recorded", t.first_recorded);
        text_or_null(j, "last_recorded", t.last_recorded);
        // Starts and ends are separate lists and need not pair up; either may be empty.
        runs(j, "recording_starts", t.recording_starts);
        runs(j, "recording_ends", t.recording_ends);
        j.end_object();

        j.begin_array("notes");
        for (const std::string &n : rep.notes) j.value(n);
        // Ends the notes array and the outermost object begun at the top of finish(). Only now is
        // the text complete, so new keys have to go above this line.
        j.end_array().end_object();
        out += j.text();
        out += '\n';
    }

  private:
    std::string path_;
    WriterOptions options_;
};

}  // namespace

// The class is local to this file, so this function is the only way to it from outside.
// report_writer.cpp repeats the declaration by hand, and the two signatures must stay the same.
std::unique_ptr<ReportWriter> make_json_writer(const FileInfo &f, const WriterOptions &o) {
    return std::make_unique<JsonWriter>(f, o);
}

}  // namespace dvtool
