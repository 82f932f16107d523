/*
 * Turns a DV file's audio, fed in frame by frame, into a report of segments, timing, levels,
 * damage and findings. add() takes frames in file order: it reads the time, decides whether the
 * frame continues the current segment, and passes findings to note() and samples to scan_half(),
 * which collect in found_, cells_ and acc_. When the settings change, close_segment() turns acc_
 * into timing and levels before start_segment() clears it. finish() comes last and once: it closes
 * the open segment, adds the findings that need a whole segment or file, sorts them and moves the
 * report out.
 */
#include "report/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <tuple>

#include "dv/dv_stream.h"

namespace dvtool {

namespace {

constexpr Severity E = Severity::error, W = Severity::warning, I = Severity::info;

// Every finding kind. The names of the reader's faults are kept; the
// analysis adds its own below them.
const FindingKind kKinds[] = {
    {"truncated", W, "the file ends inside this frame; its audio is left out"},
    {"not_header_block", E,
     "a DIF channel block does not start where it should; its audio is not read"},
    {"duplicate_dif_channel", E,
     "two DIF channel blocks carry the same number; one of them is misplaced audio"},
    {"frame_layout", E,
     "the frame's DIF channels or sequences are out of place; players may drop or misplace its "
     "audio"},
    {"block_id_mismatch", E,
     "audio blocks carry another place's identifier; their samples may belong elsewhere"},
    {"missing_source_pack", W,
     "a DIF sequence lost its AAUX source pack; players take the settings from the other "
     "sequences, and where a whole half lost them its samples are still there: extract reads "
     "them with the settings of the rest of the frame or of the frames either side"},
    {"missing_control_pack", I,
     "a DIF sequence has no AAUX source control pack; playback does not need it"},
    {"source_pack_differs", W,
     "the DIF sequences of a half disagree on the audio settings; players may pick the wrong ones"},
    {"control_pack_differs", I,
     "the DIF sequences of a half disagree on the source control pack; playback does not need it"},
    {"halves_disagree", W,
     "the two halves' packs differ in more than AUDIO MODE; players may read one half with the "
     "other's settings"},
    {"system_mismatch", W,
     "the packs name another TV system than the header; some players refuse the audio"},
    {"reserved_sample_rate", E,
     "the sampling rate is a reserved value; the audio cannot be played"},
    {"unsupported_quantisation", E,
     "the sample format is neither 16-bit linear nor 12-bit nonlinear; the audio cannot be played"},
    {"unsupported_mode", E,
     "12-bit samples at a rate other than 32 kHz; the audio cannot be played"},
    {"af_size_out_of_range", E,
     "the sample count does not fit the lock mode; players may drop or pad samples"},
    {"lock_mode_invalid", W, "locked 44.1 kHz audio does not exist; players may mistime it"},
    {"locked_sequence_broken", W,
     "a locked count breaks the 525/60 sequence; the audio slips against the video by the samples "
     "missing"},
    {"tf1_no_audio_with_packs", W,
     "TF1 says no audio though the packs describe audio; players that honour TF1 play silence"},
    {"tf1_audio_without_packs", W,
     "TF1 says audio but the DIF channel has no AAUX source pack; where its audio blocks are "
     "there, extract reads them with the settings of the rest of the frame or of the frames "
     "either side when those tell them, else the audio is lost or was never recorded"},
    {"error_code_samples", E,
     "samples hold the error code (0x8000, 0x800 at 12 bits): the deck could not read them; "
     "players conceal them"},
    {"repeated_value_block", W,
     "an audio block repeats one value: a deck concealed damage there by holding a sample"},
    {"unknown_audio_mode", W,
     "an AUDIO MODE no standard defines; players may place the channels wrongly"},
    {"no_audio", W,
     "no audio in this frame among frames with audio; it plays as silence, but where the frame "
     "only lost its source packs, extract reads its samples with the settings of the frames "
     "either side when they agree"},
    // The analysis' own.
    {"smpte_lf_unlocked", I,
     "LF = 1 (unlocked) in SMPTE packs, as FFmpeg's DV muxer writes; SMPTE audio is always locked "
     "and players take it so"},
    {"tf1_clear_video_only", I,
     "TF1 0 in a file without audio, as FFmpeg's DV encoder writes; there is nothing to play"},
    {"video_only", I, "the file carries no audio"},
    {"zero_block", W, "an all-zero audio block among sound: a deck may have muted damage there"},
    {"settings_change", I,
     "the audio settings change here; players reopen the audio, extract starts a new part or "
     "resamples"},
    {"short_segment", W,
     "the audio settings hold for only a few frames (a record-start blip); players that follow the "
     "first frames may play the rest at the wrong speed"},
    {"audio_drift", W,
     "the audio runs off its nominal rate; a player that clocks it at the nominal rate drifts "
     "against the video"},
    {"unlocked_follows_locked", I,
     "marked unlocked, but the sample counts follow the locked sequence; plays in sync"},
    {"locked_off_sequence", W,
     "marked locked, but the sample counts drift off the locked sequence"},
    {"timecode_jump", I,
     "the timecode is not consecutive: a cut, a new recording or damaged subcode"},
    {"timecode_repeat", I,
     "the timecode repeats the previous frame's: a still, a dropped or a repeated frame"},
};

// A writer's habits are reported once for the whole file rather than per
// place: they say something of the writer, not of a DIF channel.
bool whole_file(const FindingKind &k) {
    // note() drops the DIF channel and half of these names, so that each gathers in one entry of
    // found_.
    for (const char *habit : {"smpte_lf_unlocked", "tf1_clear_video_only", "video_only"}) {
        if (std::strcmp(k.name, habit) == 0) return true;
    }
    return false;
}

// Unlocked audio in SMPTE packs at a rate other than 44.1 kHz gets the name of the writer's habit.
// At 44.1 kHz, or when no half is known, the reader's own name stays.
std::string fault_name_of(const Finding &f, const HalfAudio *half, PackLayout layout) {
    if (f.fault == Fault::lock_mode_invalid && f.value != 44100 && layout == PackLayout::smpte &&
        half && !half->locked) {
        return "smpte_lf_unlocked";
    }
    return fault_name(f.fault);
}

}  // namespace

const char *severity_name(Severity s) {
    switch (s) {
        case Severity::info:
            return "info";
        case Severity::warning:
            return "warning";
        case Severity::error:
            return "error";
    }
    return "error";
}

const char *channel_state_name(ChannelState s) {
    switch (s) {
        case ChannelState::absent:
            return "absent";
        case ChannelState::silent:
            return "silent";
        case ChannelState::active:
            return "active";
    }
    return "absent";
}

std::span<const FindingKind> finding_kinds() { return kKinds; }

// A name not in kKinds gives a warning called unknown rather than a failure, so note() can take a
// name that the table lacks.
FindingKind finding_kind(const std::string &name) {
    for (const FindingKind &k : kKinds) {
        if (name == k.name) return k;
    }
    return {"unknown", Severity::warning, "a finding this version does not know"};
}

// Full scale is 32768, so 256 gives 20 x log10(1/128), about -42.1 dB. Zero gets minus infinity
// here instead of reaching the logarithm.
double dbfs(double level) {
    return level <= 0 ? -std::numeric_limits<double>::infinity()
                      : 20.0 * std::log10(level / 32768.0);
}

std::optional<Severity> Report::worst() const {
    std::optional<Severity> w;
    for (const ReportFinding &f : findings) {
        if (!w || f.kind.severity > *w) w = f.kind.severity;
    }
    return w;
}

// Counts entries, not occurrences: one finding that runs through 500 frames adds 1.
size_t Report::count(Severity s) const {
    return static_cast<size_t>(std::count_if(findings.begin(), findings.end(),
                                             [s](const auto &f) { return f.kind.severity == s; }));
}

// report_.file is copied from file_, as the parameter has been moved from by then.
Analysis::Analysis(FileInfo file) : file_(std::move(file)) { report_.file = file_; }

// Files a finding twice: in the frame's own record with its exact place, and in found_, merged
// over frames by name, DIF channel and half. rec_ must already hold this frame's index, offset and
// timecode, which a new run copies.
void Analysis::note(const std::string &name, int dif_channel, int half, uint64_t count,
                    int sequence, int block, uint32_t value) {
    rec_.findings.push_back(
        {name, dif_channel, half, sequence, block, static_cast<uint32_t>(count), value});
    const FindingKind kind = finding_kind(name);
    if (whole_file(kind)) dif_channel = half = -1;
    ReportFinding &f = found_[{name, dif_channel, half}];
    if (f.runs.empty()) {
        f.kind = kind;
        f.dif_channel = dif_channel;
        f.half = half;
    }
    const uint64_t frame = rec_.index;
    // Needs frames in rising order. Calls for frames 4, 5, 5 and 9 make the runs 4-5 and 9-9 with
    // frames = 3: the second call for 5 meets neither condition and adds only to the count.
    if (f.runs.empty() || f.runs.back().last + 1 < frame) {
        f.runs.push_back({frame, frame, rec_.offset, rec_.timecode ? rec_.timecode->text() : ""});
        ++f.frames;
    } else if (f.runs.back().last + 1 == frame) {
        f.runs.back().last = frame;
        ++f.frames;
    }
    f.count += count ? count : 1;
}

// Clears acc_, so close_segment() must have used it before. The halves stored here are
// provisional: close_segment() replaces them with current_, which add() may still complete.
void Analysis::start_segment(const FrameRecord &r, const std::vector<HalfSettings> &settings) {
    Segment s;
    s.index = static_cast<unsigned>(report_.segments.size());
    s.first_frame = s.last_frame = r.index;
    s.offset = r.offset;
    s.first_timecode = s.last_timecode = r.timecode ? r.timecode->text() : "";
    s.dsf = file_.dsf;
    s.halves = settings;
    report_.segments.push_back(std::move(s));
    current_ = settings;
    acc_ = Acc{};
    have_segment_ = true;
}

namespace {

// Channels add up over the halves, while rate, bits and lock come from the first half that has
// channels. Two halves of 2 channels at 32000 give 4 channels at 32000; without audio the rate
// stays 0, which close_segment() and finish() take as nothing to time.
void fill_segment_settings(Segment &s) {
    s.rate = 0;
    s.bits = 0;
    s.channels = 0;
    s.locked = false;
    for (const HalfSettings &h : s.halves) {
        s.channels += h.channels;
        if (h.channels && !s.rate) {
            s.rate = h.rate;
            s.bits = h.bits;
            s.locked = h.locked;
        }
    }
}

}  // namespace

// Does nothing when no segment is open, as on the first frame and for a file without frames.
void Analysis::close_segment() {
    if (!have_segment_) return;
    Segment &s = report_.segments.back();
    s.halves = current_;
    fill_segment_settings(s);
    SegmentTiming &t = s.timing;
    t.samples = acc_.samples;
    const double frame_s = double(file_.frame_num) / double(file_.frame_den);
    // Frames without audio are left out, so a gap does not read as missing samples.
    t.duration_seconds = double(acc_.frames_with_audio) * frame_s;
    if (s.rate && acc_.frames_with_audio) {
        // The locked sequences keep the running count within about two
        // samples of the exact one; four allows a start in mid-sequence.
        const int64_t span = acc_.max_dev_num - acc_.min_dev_num;
        // The deviations are in units of 1 / frame_den sample, so 4 x frame_den is four samples.
        t.counts_follow_locked =
            acc_.locked_counts && s.rate != 44100 && span <= 4 * int64_t{file_.frame_den};
        if (t.counts_follow_locked) {
            // Exact over every whole period of the sequence: what is left
            // over a part period is the sequence's rounding, not drift.
            t.effective_rate = s.rate;
        } else {
            t.effective_rate = double(t.samples) / t.duration_seconds;
            // Samples against the frames' duration at the nominal rate, in
            // whole units of 1 / (rate x frame_den) s: exactly 0 when the
            // counts keep to the clock (no -0.0 from rounding).
            const int64_t excess =
                int64_t(t.samples) * file_.frame_den -
                int64_t(s.rate) * int64_t(acc_.frames_with_audio) * file_.frame_num;
            // Positive when there are more samples than the clock asks for. At 25 frames/s, 100
            // frames of 1919 samples at 48000 give 191900 x 25 - 48000 x 100 = -2500: -100
            // samples, about -2.08 ms over 4 s, or -1875 ms an hour.
            t.drift_samples = double(excess) / file_.frame_den;
            t.drift_ms = double(excess) * 1000.0 / (double(s.rate) * file_.frame_den);
            t.drift_ms_per_hour = t.drift_ms / t.duration_seconds * 3600.0;
        }
        // Tested first, since s.locked tells only of the first half with audio and not of later
        // frames.
        if (acc_.any_locked && acc_.any_unlocked) {
            t.lock = "mixed";
        } else if (s.locked) {
            t.lock = t.counts_follow_locked ? "locked" : "marked locked, off the locked sequence";
        } else {
            t.lock = t.counts_follow_locked ? "marked unlocked, follows the locked sequence"
                                            : "unlocked";
        }
    } else {
        t.lock = "none";
    }
    // Channel levels, in the order extract numbers the channels.
    unsigned c = 0;
    // c counts over all halves by the channels of current_, the same way add() hands first_channel
    // to scan_half(), so the indexes of acc_ match.
    for (const HalfSettings &h : s.halves) {
        for (unsigned m = 0; m < h.channels; ++m, ++c) {
            ChannelLevel l;
            l.channel = c + 1;
            l.dif_channel = h.dif_channel;
            l.half = h.half;
            if (c < acc_.level_samples.size()) {
                l.samples = acc_.level_samples[c];
                l.error_samples = acc_.level_errors[c];
                const int32_t peak = acc_.level_peak[c];
                l.peak_dbfs = dbfs(peak);
                // Error codes are in neither the sum nor the divisor. With no measured sample the
                // division is skipped and the level is minus infinity.
                l.rms_dbfs =
                    l.samples ? dbfs(std::sqrt(acc_.level_sq[c] / double(l.samples))) : dbfs(0);
                // A peak of one step still counts as silent. A channel holding nothing but error
                // codes has peak 0 and is silent too, not absent.
                l.state = l.samples == 0 && l.error_samples == 0 ? ChannelState::absent
                          : peak <= 1                            ? ChannelState::silent
                                                                 : ChannelState::active;
            }
            s.levels.push_back(l);
        }
    }
    have_segment_ = false;
}

// Measures one half of a frame in two passes: over the samples for block statistics and channel
// levels, then over the blocks for the damage in each DIF sequence. acc_ must already have room
// for first_channel plus the half's channels.
void Analysis::scan_half(const HalfAudio &h, int dif_channel, int half, unsigned first_channel) {
    // Where every sample index of a half lies: sequence of the half x 9 + block.
    if (block_of_dsf_ != file_.dsf) {
        // The table is kept between calls and rebuilt when the system changes. It is sized for 48
        // kHz, so the counts of lower rates fit too. Sequence 4, block 7 is stored as 43.
        const uint32_t most = max_samples(file_.dsf, 48000);
        block_of_.resize(most);
        for (uint32_t n = 0; n < most; ++n) {
            const SamplePosition p = sample_position(file_.dsf, n);
            block_of_[n] = static_cast<uint8_t>(p.sequence * 9 + p.block);
        }
        block_of_dsf_ = file_.dsf;
    }
    // Counts single values, all channels of the half together, so a block of 2-channel samples
    // adds 2 per sample index. zeros leaves out error codes; count and same include them.
    struct Block {
        uint16_t count = 0, errors = 0, zeros = 0;
        int16_t first = 0;
        bool same = true;
    };
    // Room for six sequences of nine blocks; places no sample falls in keep count 0 and are passed
    // over below.
    std::array<Block, 54> blocks{};
    const unsigned ch = h.channels;
    // The value the error code reads as: 0x8000, or 0x800 expanded.
    const int16_t err = h.bits == 12 ? expand_nonlinear12(0x800) : int16_t{-32768};
    // One pass over the samples: the blocks' statistics and the channels'
    // levels (error codes left out of the levels).
    int64_t sq[2] = {0, 0};
    int32_t peak[2] = {0, 0};
    uint32_t measured[2] = {0, 0}, errors[2] = {0, 0};
    // Samples as far as they were read (none when only the packs were).
    const uint32_t n = std::min({h.samples, static_cast<uint32_t>(block_of_.size()),
                                 static_cast<uint32_t>(ch ? h.pcm.size() / ch : 0)});
    for (uint32_t i = 0; i < n; ++i) {
        Block &b = blocks[block_of_[i]];
        for (unsigned c = 0; c < ch; ++c) {
            // The channels are interleaved: with two, sample 3 of the second is pcm[7].
            const int16_t v = h.pcm[size_t{i} * ch + c];
            if (b.count == 0) {
                b.first = v;
            } else if (v != b.first) {
                b.same = false;
            }
            ++b.count;
            // Skips the levels, where the code would read as a full-scale peak at 16 bits.
            if (v == err) {
                ++b.errors;
                ++errors[c];
                continue;
            }
            b.zeros = static_cast<uint16_t>(b.zeros + (v == 0));
            const int32_t m = v < 0 ? -int32_t{v} : int32_t{v};
            sq[c] += int64_t{m} * m;
            peak[c] = std::max(peak[c], m);
            ++measured[c];
        }
    }
    int32_t half_peak = 0;
    for (unsigned c = 0; c < ch; ++c) {
        const unsigned cc = first_channel + c;
        acc_.level_sq[cc] += double(sq[c]);
        acc_.level_peak[cc] = std::max(acc_.level_peak[cc], peak[c]);
        acc_.level_samples[cc] += measured[c];
        acc_.level_errors[cc] += errors[c];
        rec_.error_samples += errors[c];
        half_peak = std::max(half_peak, peak[c]);
    }
    // Zero blocks count only among sound (peak at least -42 dBFS).
    const bool count_zero_blocks = half_peak >= 256;
    const unsigned per_half = sequences_per_half(file_.dsf);
    // Sequences are numbered through the DIF channel: with six per half, the second half starts at
    // 6.
    const int first_seq = half * static_cast<int>(per_half);
    for (unsigned q = 0; q < per_half; ++q) {
        uint32_t err_samples = 0, err_blocks = 0, repeated = 0, zero = 0;
        for (unsigned k = 0; k < 9; ++k) {
            const Block &b = blocks[q * 9 + k];
            if (!b.count) continue;
            err_samples += b.errors;
            // An error block is one where every value is the error code; scattered codes count as
            // error samples alone.
            if (b.errors == b.count) ++err_blocks;
            // More than ch values are needed, as a single sample index shows no repetition. Zeros
            // and error codes are excluded because the tests beside this one count them.
            if (b.count > ch && b.same && b.first != 0 && b.first != err) ++repeated;
            if (count_zero_blocks && b.zeros == b.count) ++zero;
        }
        // Sequences with nothing to report make no cell, so cell.frames counts only the frames
        // that had something.
        if (!(err_samples | err_blocks | repeated | zero)) continue;
        const int seq = first_seq + static_cast<int>(q);
        ErrorCell &cell = cells_[{dif_channel, seq}];
        cell.dif_channel = dif_channel;
        cell.sequence = seq;
        cell.half = half;
        cell.error_samples += err_samples;
        cell.error_blocks += err_blocks;
        cell.repeated_blocks += repeated;
        cell.zero_blocks += zero;
        ++cell.frames;
        ErrorTotals &tot = seq % 2 ? report_.error_map.odd : report_.error_map.even;
        tot.error_samples += err_samples;
        tot.error_blocks += err_blocks;
        tot.repeated_blocks += repeated;
        tot.zero_blocks += zero;
        rec_.error_blocks += err_blocks;
        if (seq % 2 == 0) rec_.error_blocks_even += err_blocks;
        rec_.repeated_blocks += repeated;
        rec_.zero_blocks += zero;
        // Twelve places per DIF channel: channel 1, sequence 3 is at 15. A place past the end of
        // the table is left out.
        const size_t at = static_cast<size_t>(dif_channel) * 12 + static_cast<size_t>(seq);
        if (at < rec_.error_blocks_in.size()) {
            rec_.error_blocks_in[at] = static_cast<uint8_t>(rec_.error_blocks_in[at] + err_blocks);
        }
        // Called per sequence; found_ merges the sequences of a half, adding up the counts without
        // counting the frame again.
        if (zero) note("zero_block", dif_channel, half, zero);
    }
}

// The steps build on each other: time first, as note() copies the timecode into new runs, then
// settings and segment, then findings, which may mark the segment, and last the samples, which go
// into the segment's acc_. The returned record is rec_ itself and is overwritten by the next call,
// so a caller that keeps it must copy it.
const FrameRecord &Analysis::add(const FrameInput &in) {
    const FrameAudio &audio = *in.audio;
    rec_ = FrameRecord{};
    rec_.index = in.index;
    rec_.offset = in.offset;
    rec_.status = in.status;
    rec_.problem = std::string(in.problem);
    ++report_.frames;
    if (in.status == DVS_BAD) ++report_.bad_frames;
    if (in.status == DVS_TRUNCATED) ++report_.truncated_frames;

    // Time.
    const FrameTime ft = read_frame_time(in.bytes, file_.dsf);
    rec_.timecode = ft.timecode;
    rec_.recorded = ft.recorded;
    TimeSummary &time = report_.time;
    if (ft.timecode) {
        const std::string text = ft.timecode->text();
        if (!time.frames_with_timecode++) time.first_timecode = text;
        time.last_timecode = text;
        // last_tc_ is the last timecode read, not necessarily the previous frame's: a frame
        // without one leaves it as it was.
        if (last_tc_) {
            const Timecode next = last_tc_->next(file_.timecode_fps);
            const bool same = *ft.timecode == *last_tc_;
            // Where several frames share a timecode an equal one is expected, and counts as
            // neither a repeat nor a jump.
            if (same && file_.frames_per_timecode == 1) {
                rec_.timecode_repeat = true;
            } else if (!same && !(*ft.timecode == next)) {
                rec_.timecode_jump = true;
            }
        }
        last_tc_ = ft.timecode;
    }
    if (ft.recorded) {
        const std::string text = ft.recorded->text();
        if (time.first_recorded.empty()) time.first_recorded = text;
        time.last_recorded = text;
    }
    if (rec_.timecode_jump) {
        ++time.timecode_jumps;
        note("timecode_jump", -1, -1, 1);
    }
    if (rec_.timecode_repeat) {
        ++time.timecode_repeats;
        note("timecode_repeat", -1, -1, 1);
    }
    // Recording start and end marks: REC ST and REC END of the first
    // source control pack (0 marks the point).
    for (const DifChannelAudio &dc : audio.dif_channels) {
        // The second half serves when the first has no control packs; the search ends at the first
        // DIF channel that has any.
        const HalfAudio &h = dc.half[0].control_packs ? dc.half[0] : dc.half[1];
        if (!h.control_packs) continue;
        rec_.rec_start = h.control.rec_st == 0;
        rec_.rec_end = h.control.rec_end == 0;
        break;
    }
    // Marks on consecutive frames form one run: 100, 101 and 105 give 100-101 and 105-105.
    auto mark = [&](std::vector<FrameRun> &runs, bool on) {
        if (!on) return;
        if (!runs.empty() && runs.back().last + 1 == rec_.index) {
            runs.back().last = rec_.index;
        } else {
            runs.push_back(
                {rec_.index, rec_.index, rec_.offset, rec_.timecode ? rec_.timecode->text() : ""});
        }
    };
    mark(time.recording_starts, rec_.rec_start);
    mark(time.recording_ends, rec_.rec_end);

    // Settings of every half, and whether the frame continues the segment.
    // A frame cut short is not read, but for the whole first picture of a
    // 720-line pair (DIF channels 0 and 1), whose audio extract writes.
    const bool first_picture =
        file_.video_format == 5 && file_.dif_channels == 4 &&
        audio.bytes_read == file_.frame_size / 2 && audio.dif_channels.size() == 2 &&
        audio.dif_channels[0].number == 0 && audio.dif_channels[1].number == 1;
    const bool usable = in.status != DVS_TRUNCATED || first_picture;
    std::vector<HalfSettings> settings;
    bool any_packs = false;
    // Each half gets an entry, even with no channels, so that index i can be compared with
    // current_[i] further down.
    for (const DifChannelAudio &dc : audio.dif_channels) {
        for (int h = 0; h < 2; ++h) {
            const HalfAudio &a = dc.half[h];
            HalfSettings s;
            s.dif_channel = dc.number;
            s.half = h;
            s.audio_mode = a.source_packs ? a.source.audio_mode : -1;
            if (usable && a.channels) {
                s.channels = a.channels;
                s.bits = a.bits;
                s.rate = a.rate;
                s.locked = a.locked;
                s.emphasis = a.emphasis;
            }
            any_packs = any_packs || a.source_packs || a.control_packs;
            settings.push_back(s);
        }
    }
    // A frame that is not usable counts as having no audio, which also keeps it from changing the
    // settings.
    rec_.channels = usable ? audio.channel_count() : 0;
    rec_.samples = usable ? audio.samples_per_channel() : 0;
    for (const HalfSettings &s : settings) {
        if (s.channels) {
            rec_.rate = s.rate;
            rec_.locked = s.locked;
            break;
        }
    }
    // The first flag is for a frame whose subcode or VAUX packs were found but no AAUX pack, the
    // second for one with AAUX packs of which none is a source or control pack. A frame without
    // any packs sets neither.
    rec_.no_pack_aud = !ft.aaux_packs && (ft.subcode_packs || ft.vaux_packs);
    rec_.no_sourceorcontrol_aud = ft.aaux_packs && !any_packs;
    any_audio_ = any_audio_ || rec_.channels > 0;

    // A half continues the segment when it is set the same, or when it
    // carries nothing in this frame (packs lost: read as silence); a
    // segment that has had no audio yet takes the first settings met.
    bool continues = have_segment_;
    // Only an intact frame with audio may end a segment; a damaged or empty one stays in the open
    // segment.
    if (have_segment_ && rec_.channels && in.status == DVS_OK) {
        for (size_t i = 0; i < settings.size(); ++i) {
            const HalfSettings &f = settings[i];
            if (!f.channels) continue;
            if (i >= current_.size()) {
                continues = false;
                break;
            }
            const HalfSettings &c = current_[i];
            // A half read with settings from elsewhere, its source packs
            // lost, has no AUDIO MODE of its own.
            HalfSettings same = f;
            if (same.audio_mode < 0) same.audio_mode = c.audio_mode;
            if (c.channels && !(same == c)) {
                continues = false;
                break;
            }
            if (!c.channels && acc_.frames_with_audio) {
                // A half that starts carrying audio inside the segment.
                continues = false;
                break;
            }
        }
    }
    if (!continues) {
        close_segment();
        start_segment(rec_, settings);
        if (report_.segments.size() > 1) note("settings_change", -1, -1, 1);
    } else if (rec_.channels && !acc_.frames_with_audio) {
        current_ = settings;  // the first frame with audio of the segment sets it
    }
    // Fills in an AUDIO MODE the segment has not learned yet because earlier frames lacked the
    // source packs; a known one is kept.
    if (rec_.channels && current_.size() >= settings.size()) {
        for (size_t i = 0; i < settings.size(); ++i) {
            if (settings[i].channels && current_[i].audio_mode < 0) {
                current_[i].audio_mode = settings[i].audio_mode;
            }
        }
    }
    rec_.segment = report_.segments.back().index;
    Segment &seg = report_.segments.back();
    seg.last_frame = rec_.index;
    seg.last_timecode = rec_.timecode ? rec_.timecode->text() : seg.last_timecode;

    // The reader's findings.
    for (const Finding &f : audio.findings) {
        // A whole frame that the reader finds ending inside a DIF channel
        // block holds a header block of the other system (its DSF, as in a
        // run of zero bytes, gives another size): the file does not end
        // there, and frame_layout says the frame is out of place.
        if (f.fault == Fault::truncated && in.status == DVS_BAD) continue;
        // A last frame cut short is left out, as truncated says: it has no
        // audio to play as silence or to read.
        if (f.fault == Fault::no_audio && in.status == DVS_TRUNCATED && !usable) continue;
        if (f.fault == Fault::af_size_out_of_range || f.fault == Fault::locked_sequence_broken) {
            report_.segments.back().count_faults = true;
        }
        // Stays null for a finding that names no half. DIF channels are matched by number, as
        // their position in the list may differ.
        const HalfAudio *h = nullptr;
        for (const DifChannelAudio &dc : audio.dif_channels) {
            if (f.dif_channel == dc.number && f.half >= 0) h = &dc.half[f.half];
        }
        note(fault_name_of(f, h, file_.layout), f.dif_channel, f.half,
             f.fault == Fault::error_code_samples || f.fault == Fault::repeated_value_block
                 ? f.count
                 : 1,
             f.sequence, f.block, f.value);
    }
    // The second picture of a 720-line pair cut off: its DIF channels are
    // not there.
    if (in.status == DVS_TRUNCATED && first_picture)
        for (int d : {2, 3}) note("truncated", d, -1, 1);

    // Samples: timing, levels, error map.
    if (rec_.channels) {
        ++acc_.frames_with_audio;
        const uint32_t n = rec_.samples;
        acc_.samples += n;
        const int64_t k = static_cast<int64_t>(acc_.frames_with_audio);
        // The running count against the exact one, in 1 / frame_den sample to stay in integers.
        // With a frame of 1001/30000 s at 48000 the exact count is 1601.6; a first frame of 1600
        // gives 48000000 - 48048000 = -48000, or -1.6 samples, and 8008 samples after five frames
        // give 0.
        const int64_t dev = static_cast<int64_t>(acc_.samples) * file_.frame_den -
                            int64_t{rec_.rate} * file_.frame_num * k;
        // The first frame sets both ends; starting from 0 would widen the span by a value that was
        // never measured.
        acc_.max_dev_num = k == 1 ? dev : std::max(acc_.max_dev_num, dev);
        acc_.min_dev_num = k == 1 ? dev : std::min(acc_.min_dev_num, dev);
        // One count outside the locked ones settles it for the rest of the segment.
        if (!is_locked_count(file_.dsf, rec_.rate, n)) acc_.locked_counts = false;
        (rec_.locked ? acc_.any_locked : acc_.any_unlocked) = true;

        unsigned c = 0;
        uint64_t total = 0;
        size_t hi = 0;
        for (const DifChannelAudio &dc : audio.dif_channels) {
            for (int h = 0; h < 2; ++h, ++hi) {
                const HalfAudio &a = dc.half[h];
                const unsigned want = hi < current_.size() ? current_[hi].channels : 0;
                // A half with another channel count than the segment's would mix its levels into
                // the wrong channels, so it is left out.
                if (want && a.channels == want) {
                    if (acc_.level_samples.size() < c + want) {
                        acc_.level_samples.resize(c + want);
                        acc_.level_errors.resize(c + want);
                        acc_.level_sq.resize(c + want);
                        acc_.level_peak.resize(c + want);
                    }
                    total += a.pcm.size();
                    scan_half(a, dc.number, h, c);
                }
                // Moves on even when the half was not scanned: with two halves of 2 channels,
                // losing the first must not shift the second from channels 3 and 4 to 1 and 2.
                c += want;
            }
        }
        // True when the error code is all that the scanned halves hold. total > 0 keeps a frame
        // with nothing scanned from passing as 0 == 0.
        rec_.full_conceal_aud = total > 0 && rec_.error_samples == total;
    } else if (usable) {
        ++seg.frames_without_audio;
    }
    return rec_;
}

Report Analysis::finish() {
    close_segment();
    // Habits that only a whole file shows: frames without packs in a file
    // with no audio at all are a video-only file, not lost audio.
    if (!any_audio_) {
        for (const char *name : {"tf1_audio_without_packs", "no_audio"}) {
            for (auto it = found_.begin(); it != found_.end();) {
                if (std::get<0>(it->first) == name) {
                    ReportFinding f = it->second;
                    f.kind = finding_kind(name == std::string("no_audio") ? "video_only"
                                                                          : "tf1_clear_video_only");
                    f.dif_channel = f.half = -1;
                    it = found_.erase(it);
                    // Halves and DIF channels meet under one key: the first brings its runs and
                    // frames, later ones add only their count.
                    auto &dst = found_[{f.kind.name, -1, -1}];
                    if (dst.runs.empty()) {
                        dst = f;
                    } else {
                        dst.count += f.count;
                    }
                } else {
                    ++it;
                }
            }
        }
    }
    std::vector<ReportFinding> findings;
    for (auto &[key, f] : found_) findings.push_back(std::move(f));
    // Findings that need a whole segment.
    Report &r = report_;
    for (const Segment &s : r.segments) {
        // A finding on a whole segment is one run from its first frame to its last, so frames is
        // the segment's length.
        auto one = [&](const char *name, uint64_t count) {
            ReportFinding f;
            f.kind = finding_kind(name);
            f.frames = s.frames();
            f.count = count;
            f.runs.push_back({s.first_frame, s.last_frame, s.offset, s.first_timecode});
            findings.push_back(std::move(f));
        };
        // No rate means the segment never had audio, so there is nothing to judge.
        if (!s.rate) continue;
        // A file of three frames is just short; only next to other segments is such a length a
        // blip.
        if (r.segments.size() > 1 && s.frames() <= 3) one("short_segment", s.frames());
        const SegmentTiming &t = s.timing;
        // Drift beyond what rounding each frame's count to whole samples
        // explains (less than one sample), and enough to matter (20 ms an
        // hour, half a frame).
        const bool drifts = !t.counts_follow_locked && std::fabs(t.drift_samples) >= 1.0 &&
                            std::fabs(t.drift_ms_per_hour) >= 20.0;
        // Counts off the sequence that the frames' own findings already
        // name (AF_SIZE out of range, a broken sequence) are not said again.
        if (s.locked && !t.counts_follow_locked && t.lock != "mixed" && !s.count_faults) {
            one("locked_off_sequence", 1);
        } else if (!s.locked && t.counts_follow_locked && file_.layout == PackLayout::iec61834) {
            // In SMPTE packs the unlocked mark is a habit with its own finding, smpte_lf_unlocked.
            one("unlocked_follows_locked", 1);
        }
        if (drifts && !s.count_faults) one("audio_drift", 1);
    }
    // Highest severity first, then by first frame; equal ones keep their order. front() needs a
    // run in every finding, which both note() and one() see to.
    std::stable_sort(findings.begin(), findings.end(), [](const auto &a, const auto &b) {
        return std::make_tuple(-int(a.kind.severity), a.runs.front().first) <
               std::make_tuple(-int(b.kind.severity), b.runs.front().first);
    });
    r.findings = std::move(findings);
    for (auto &[key, cell] : cells_) r.error_map.cells.push_back(cell);
    const ErrorTotals &e = r.error_map.even, &o = r.error_map.odd;
    // Zero blocks do not enter the split. Error blocks need no term of their own, as their values
    // are in error_samples already.
    const bool ev = e.error_samples + e.repeated_blocks > 0;
    const bool od = o.error_samples + o.repeated_blocks > 0;
    r.error_map.split = ev && od ? "both" : ev ? "even only" : od ? "odd only" : "none";
    // All frames count here, with or without audio, unlike in the segments' duration.
    r.duration_seconds = double(r.frames) * file_.frame_num / file_.frame_den;
    for (const Segment &s : r.segments) r.channels = std::max(r.channels, s.channels);
    if (file_.video_format == 2) {
        bool iec_only = false;
        for (const Segment &s : r.segments) {
            for (const HalfSettings &h : s.halves) {
                // Not LF alone: FFmpeg's muxer writes LF = 1 into SMPTE packs.
                iec_only = iec_only ||
                           (h.channels && (h.bits == 12 || h.rate == 32000 || h.rate == 44100));
            }
        }
        if (iec_only) {
            r.notes.push_back(
                "APT 1 in the header blocks marks this file SMPTE 314M, but its packs carry "
                "audio only IEC 61834 allows (unlocked, 32 or 44.1 kHz, or 12-bit); read it with "
                "--format iec25");
        }
    }
    // r is report_, so all of the above goes out with it. The move leaves report_ spent, which
    // makes this the last call.
    return std::move(report_);
}

}  // namespace dvtool
