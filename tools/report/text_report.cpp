// probe's table for people.
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "cli/cli.h"
#include "cli/duration.h"
#include "report/report_writer.h"

namespace dvtool {

namespace {

// Shows at most limit runs and counts the rest. Runs 3-3, 7-9 and 12-12 with a limit of 2 give
// "3,7-9 (+1 runs)". An empty list gives an empty string.
std::string runs_text(const std::vector<FrameRun> &rs, size_t limit) {
    std::string out;
    for (size_t i = 0; i < rs.size() && i < limit; ++i) {
        out += (i ? "," : "") + std::to_string(rs[i].first);
        if (rs[i].last != rs[i].first) out += "-" + std::to_string(rs[i].last);
    }
    if (rs.size() > limit) out += " (+" + std::to_string(rs.size() - limit) + " runs)";
    return out;
}

// Any value that is not finite prints as -inf, NaN too.
std::string db_text(double v) { return std::isfinite(v) ? fixed(v, 1) : "-inf"; }

// A negative number means "not tied to one". Channel 1 with half 0 gives "1.0", channel 1 with
// half -1 gives "1", and a negative channel gives "-" whatever the half is.
std::string place_text(int dif_channel, int half) {
    if (dif_channel < 0) return "-";
    return std::to_string(dif_channel) + (half < 0 ? "" : "." + std::to_string(half));
}

// Lets the compiler check the arguments against the format: the format is parameter 2 and its
// values start at 3.
void line(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Adds the line feed itself, so formats carry none. The text is cut at 1023 bytes, the buffer less
// its terminator. Strings must be passed as c_str(), because a std::string cannot be read through
// a printf format; a temporary's c_str() stays valid until the call returns.
void line(std::string &out, const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += buf;
    out += '\n';
}

// Holds no state and keeps the base class's empty frame(), so the whole table comes from the
// Report given to finish().
class TextWriter : public ReportWriter {
  public:
    void finish(const Report &rep, std::string &out) override {
        const FileInfo &f = rep.file;
        line(out, "File       %s", input_name(f.path).c_str());
        line(out, "Profile    %s%s (%s)", f.profile_name.c_str(),
             f.video_format != f.detected_video_format ? " (as asked)" : "", f.why.c_str());
        line(out, "System     %s, %u DIF channel%s per frame, %s AAUX packs",
             f.dsf ? "625/50" : "525/60", f.dif_channels, f.dif_channels == 1 ? "" : "s",
             f.layout == PackLayout::iec61834 ? "IEC 61834" : "SMPTE");
        // Frames per second of the frames as the file is cut into them.
        const rate_fraction fps{f.frame_den, f.frame_num};
        // fps is the frame duration turned over: 1001/30000 seconds per frame becomes 30000/1001
        // frames per second. The segment lengths below use it too.
        line(out, "Frames     %s%s", frames_text(rep.frames, fps).c_str(),
             rep.truncated_frames ? ", the last one cut short" : "");
        const TimeSummary &t = rep.time;
        if (t.frames_with_timecode) {
            line(out, "Timecode   %s to %s, %llu jump%s, %llu repeat%s", t.first_timecode.c_str(),
                 t.last_timecode.c_str(), static_cast<unsigned long long>(t.timecode_jumps),
                 t.timecode_jumps == 1 ? "" : "s",
                 static_cast<unsigned long long>(t.timecode_repeats),
                 t.timecode_repeats == 1 ? "" : "s");
        } else {
            line(out, "Timecode   none");
        }
        if (!t.first_recorded.empty()) {
            line(out, "Recorded   %s to %s", t.first_recorded.c_str(), t.last_recorded.c_str());
        }
        // One filled list is enough for the line to appear; the other then reads "no recording
        // start" or "no recording end".
        if (!t.recording_starts.empty() || !t.recording_ends.empty()) {
            // "recording starts at frame 125", "no recording end"
            auto marks = [](const std::vector<FrameRun> &rs, const std::string &what) {
                if (rs.empty()) return "no recording " + what;
                // Singular only for one single frame. One run of 3-5 is still several frames and
                // reads "at frames 3-5".
                const bool one = rs.size() == 1 && rs[0].first == rs[0].last;
                return "recording " + what + "s at frame" + (one ? " " : "s ") + runs_text(rs, 8);
            };
            line(out, "Marks      %s; %s", marks(t.recording_starts, "start").c_str(),
                 marks(t.recording_ends, "end").c_str());
        }
        line(out, "Findings   %zu error%s, %zu warning%s, %zu info", rep.count(Severity::error),
             rep.count(Severity::error) == 1 ? "" : "s", rep.count(Severity::warning),
             rep.count(Severity::warning) == 1 ? "" : "s", rep.count(Severity::info));

        for (const Segment &s : rep.segments) {
            out += '\n';
            const std::string length = frames_text(s.frames(), fps);
            // A rate of zero marks a segment without audio. The lines below would have nothing to
            // show for it, so the loop goes on to the next segment. Numbers are printed from 1
            // here, while the JSON report writes the index as stored.
            if (!s.rate) {
                line(out, "Segment %u  frames %llu-%llu, %s: no audio", s.index + 1,
                     static_cast<unsigned long long>(s.first_frame),
                     static_cast<unsigned long long>(s.last_frame), length.c_str());
                continue;
            }
            line(out, "Segment %u  frames %llu-%llu, %s: %u Hz %u-bit, %u channel%s, %s",
                 s.index + 1, static_cast<unsigned long long>(s.first_frame),
                 static_cast<unsigned long long>(s.last_frame), length.c_str(), s.rate, s.bits,
                 s.channels, s.channels == 1 ? "" : "s", s.timing.lock.c_str());
            std::string modes;
            for (const HalfSettings &h : s.halves) {
                // Each entry is a place and its mode: channel 0, half 1 with mode 2 reads "0.1 2",
                // and a negative mode reads "0.1 -".
                modes += (modes.empty() ? "" : ", ") + place_text(h.dif_channel, h.half) + " " +
                         (h.audio_mode < 0 ? "-" : std::to_string(h.audio_mode));
            }
            line(out, "  AUDIO MODE  %s", modes.c_str());
            const SegmentTiming &tm = s.timing;
            line(out,
                 "  Timing      %llu samples per channel, %s Hz effective, drift %s ms per hour "
                 "(%s ms over the segment)",
                 static_cast<unsigned long long>(tm.samples), fixed(tm.effective_rate, 3).c_str(),
                 fixed(tm.drift_ms_per_hour, 1).c_str(), fixed(tm.drift_ms, 3).c_str());
            if (s.frames_without_audio) {
                line(out, "  Without     %llu frame%s without audio",
                     static_cast<unsigned long long>(s.frames_without_audio),
                     s.frames_without_audio == 1 ? "" : "s");
            }
            // The column widths here and in the row format below have to be changed together, or
            // the headings no longer stand over their values.
            line(out, "  %-3s %-8s %-7s %-10s %-9s %s", "Ch", "DIF.half", "State", "Peak dBFS",
                 "RMS dBFS", "Error samples");
            for (const ChannelLevel &l : s.levels) {
                line(out, "  %-3u %-8s %-7s %-10s %-9s %llu", l.channel,
                     place_text(l.dif_channel, l.half).c_str(), channel_state_name(l.state),
                     db_text(l.peak_dbfs).c_str(), db_text(l.rms_dbfs).c_str(),
                     static_cast<unsigned long long>(l.error_samples));
            }
        }

        const ErrorMap &m = rep.error_map;
        // Without cells the even and odd summary is left out as well, since it belongs to this
        // block.
        if (!m.cells.empty()) {
            out += '\n';
            line(out, "Error map (per DIF channel and DIF sequence; blocks of 0x8000 / 0x800):");
            line(out, "  %-4s %-4s %-14s %-13s %-16s %-12s %s", "DIF", "Seq", "Error samples",
                 "Error blocks", "Repeated blocks", "Zero blocks", "Frames");
            for (const ErrorCell &c : m.cells) {
                line(out, "  %-4d %-4d %-14llu %-13llu %-16llu %-12llu %llu", c.dif_channel,
                     c.sequence, static_cast<unsigned long long>(c.error_samples),
                     static_cast<unsigned long long>(c.error_blocks),
                     static_cast<unsigned long long>(c.repeated_blocks),
                     static_cast<unsigned long long>(c.zero_blocks),
                     static_cast<unsigned long long>(c.frames));
            }
            // The remark about one playback head is chosen by comparing split with two exact
            // strings. If the wording of split changes where it is set, these comparisons must
            // follow, or the remark silently disappears.
            line(out,
                 "  Even sequences: %llu error samples, %llu repeated blocks; odd: %llu, %llu "
                 "(%s%s)",
                 static_cast<unsigned long long>(m.even.error_samples),
                 static_cast<unsigned long long>(m.even.repeated_blocks),
                 static_cast<unsigned long long>(m.odd.error_samples),
                 static_cast<unsigned long long>(m.odd.repeated_blocks), m.split.c_str(),
                 m.split == "even only" || m.split == "odd only"
                     ? ": one playback head, e.g. a clog, rather than the tape"
                     : "");
        }

        for (const std::string &n : rep.notes) {
            out += '\n';
            // The full stop is added here, so the notes themselves should not end in one. The JSON
            // report writes them without it.
            line(out, "Note: %s.", n.c_str());
        }
        // The findings table must stay last: anything added after this line would be missing from
        // a report without findings.
        if (rep.findings.empty()) return;
        out += '\n';
        line(out, "%-8s %-24s %-5s %-24s %-8s %s", "Severity", "Frames", "Place", "Finding",
             "Count", "Meaning");
        for (const ReportFinding &x : rep.findings) {
            // Three runs at most, to keep the column narrow. The widths are minimums, so a longer
            // entry pushes the rest of its row to the right and is not cut.
            line(out, "%-8s %-24s %-5s %-24s %-8llu %s", severity_name(x.kind.severity),
                 runs_text(x.runs, 3).c_str(), place_text(x.dif_channel, x.half).c_str(),
                 x.kind.name, static_cast<unsigned long long>(x.count), x.kind.meaning);
        }
    }
};

}  // namespace

// Both arguments are unused, as finish() gets the file's details from the Report. They are there
// because make_report_writer() calls the factories in the same way.
std::unique_ptr<ReportWriter> make_text_writer(const FileInfo &, const WriterOptions &) {
    return std::make_unique<TextWriter>();
}

}  // namespace dvtool
