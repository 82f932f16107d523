// Folding per-frame facts into time columns, bands, segments and marks.
#include <algorithm>
#include <cmath>
#include <limits>

#include "report/html/html_report.h"

namespace dvreport::html {
namespace {

// Marks columns without audio. Zero would not do, as 0 dBFS is full scale and 0 ms is perfect
// timing.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Each DIF sequence carries nine audio blocks; this gives the total against which repeated blocks
// are counted as a share.
constexpr unsigned kAudioBlocksPerSequence = 9;

// DIF sequences of a half that are even (0) and odd (1): a half is
// packs_expected consecutive sequences starting at half * packs_expected.
void sequences_by_parity(const HalfFacts &h, unsigned out[2]) {
    out[0] = out[1] = 0;
    // With 5 sequences, half 0 covers 0 to 4 (three even, two odd) and half 1 covers 5 to 9 (two
    // even, three odd). With 6, both halves split three and three. With 0 expected packs both
    // counts stay 0.
    const unsigned n = h.packs_expected, first = h.half * n;
    for (unsigned s = first; s < first + n; ++s) ++out[s % 2];
}

// Takes an amplitude, not a power, hence the factor 20: 0.5 gives about -6.02 dB. Zero has no
// logarithm and becomes -120, below the roughly -90.3 dB of a single 16-bit step.
float db(double linear) {
    return linear > 0 ? static_cast<float>(20.0 * std::log10(linear)) : -120.0f;
}

std::string segment_text(const std::vector<HalfSettings> &lanes) {
    // Each distinct setting once, with the channels that carry it.
    std::vector<std::pair<HalfSettings, unsigned>> groups;
    // Groups keep the order in which their settings first occur. Two halves with one 48 kHz 16-bit
    // locked channel each come out as "2 ch 48 kHz 16-bit locked".
    for (const HalfSettings &s : lanes) {
        if (!s.channels) continue;
        auto it =
            std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.first == s; });
        if (it == groups.end()) {
            groups.emplace_back(s, s.channels);
        } else {
            it->second += s.channels;
        }
    }
    if (groups.empty()) return "no audio";
    std::string out;
    for (const auto &[s, ch] : groups) {
        out += (out.empty() ? "" : " + ") + std::to_string(ch) + " ch " + settings_text(s);
    }
    return out;
}

}  // namespace

const char *severity_name(Severity s) {
    switch (s) {
        case Severity::error:
            return "error";
        case Severity::warning:
            return "warning";
        case Severity::info:
            break;
    }
    return "info";
}

std::string settings_text(const HalfSettings &s) {
    if (!s.channels) return "no audio";
    // Shows one decimal, cut rather than rounded, and only when the rate is not a whole number of
    // kHz: 44100 gives "44.1 kHz", 32000 gives "32 kHz".
    std::string rate = s.rate % 1000 ? std::to_string(s.rate / 1000) + "." +
                                           std::to_string(s.rate % 1000 / 100) + " kHz"
                                     : std::to_string(s.rate / 1000) + " kHz";
    return rate + " " + std::to_string(s.bits) + "-bit" + (s.channels == 2 ? " pair" : "") +
           (s.locked ? " locked" : " unlocked");
}

// The argument must be the cell that follows this one in time. Counts and sums add up and peaks
// take the larger value, so shares and RMS computed afterwards are those of all the frames
// together.
void TimelineBuilder::HalfCell::merge(const HalfCell &later) {
    if (!later.seen) return;
    seen = true;
    frames += later.frames;
    for (int p = 0; p < 2; ++p) {
        samples[p] += later.samples[p];
        errors[p] += later.errors[p];
        blocks[p] += later.blocks[p];
        repeated[p] += later.repeated[p];
        peak[p] = std::max(peak[p], later.peak[p]);
        sum_squares[p] += later.sum_squares[p];
        level_samples[p] += later.level_samples[p];
    }
    missing_packs += later.missing_packs;
    // Drift is already a running total, so the later value replaces the earlier one instead of
    // being added. A later cell without audio leaves the earlier value standing.
    if (later.has_drift) {
        has_drift = true;
        drift_ms = later.drift_ms;
    }
}

// With a limit of 0 the test for full columns in add() could match only before the first cell
// exists, and the columns would then grow without bound.
TimelineBuilder::TimelineBuilder(size_t max_columns)
    : max_columns_(std::max<size_t>(2, max_columns)) {}

// Lanes are numbered in the order they are first seen, and a number never changes afterwards,
// because cells and segment settings are indexed by it. finish() does the sorting for display.
size_t TimelineBuilder::lane_index(uint8_t dif_channel, uint8_t half) {
    const size_t key = size_t{dif_channel} * 2 + half;
    if (key >= lane_of_.size()) lane_of_.resize(key + 1, -1);
    if (lane_of_[key] < 0) {
        lane_of_[key] = static_cast<int>(lanes_.size());
        LaneState l;
        l.dif_channel = dif_channel;
        l.half = half;
        lanes_.push_back(l);
        // Kept as long as lanes_, so that a lane index is valid in both.
        segment_settings_.emplace_back();
    }
    return static_cast<size_t>(lane_of_[key]);
}

// Merges neighbouring columns pairwise: twice the frames per column.
void TimelineBuilder::fold() {
    std::vector<Cell> merged;
    merged.reserve(cells_.size() / 2 + 1);
    // An odd last column moves over alone and stays half full. With 3 columns of one frame, the
    // fold leaves 2, and the fourth frame (3 / 2 = 1) joins the second.
    for (size_t i = 0; i < cells_.size(); i += 2) {
        Cell c = std::move(cells_[i]);
        if (i + 1 < cells_.size()) {
            Cell &b = cells_[i + 1];
            c.last = b.last;
            // Frames without a timecode leave these strings empty, so an empty one must not
            // replace a known one.
            if (!b.timecode_last.empty()) c.timecode_last = b.timecode_last;
            if (c.timecode_first.empty()) c.timecode_first = b.timecode_first;
            // A cell's list reaches only as far as the lanes seen by then, so the earlier cell may
            // be the shorter one.
            if (c.halves.size() < b.halves.size()) c.halves.resize(b.halves.size());
            for (size_t h = 0; h < b.halves.size(); ++h) c.halves[h].merge(b.halves[h]);
        }
        merged.push_back(std::move(c));
    }
    cells_ = std::move(merged);
    per_column_ *= 2;
}

void TimelineBuilder::add(const FrameFacts &frame) {
    // Counts the frames added rather than using frame.index, so the columns fill evenly even if
    // the indices do not start at 0.
    size_t col = static_cast<size_t>(frames_ / per_column_);
    if (col == cells_.size() && cells_.size() == max_columns_) {
        fold();
        // The column has to be worked out again after folding: with 1200 full columns of one
        // frame, frame 1200 would be column 1200, and is column 600 once each holds two.
        col = static_cast<size_t>(frames_ / per_column_);
    }
    if (col == cells_.size()) {
        Cell c;
        c.first = frame.index;
        cells_.push_back(std::move(c));
    }
    Cell &cell = cells_[col];
    cell.last = frame.index;
    if (!frame.timecode.empty()) {
        has_timecode_ = true;
        if (cell.timecode_first.empty()) cell.timecode_first = frame.timecode;
        cell.timecode_last = frame.timecode;
    }
    if (frame.record_start) marks_.push_back({Mark::record_start, frame.index, frame.timecode, ""});
    // Must come before last_timecode_ is updated, or the jump would seem to start from its own
    // timecode. Frames without one are passed over, so the mark names the last timecode known.
    if (frame.timecode_jump) {
        marks_.push_back({Mark::timecode_jump, frame.index, frame.timecode, last_timecode_});
    }
    if (!frame.timecode.empty()) last_timecode_ = frame.timecode;

    bool new_segment = frames_ == 0;
    // A segment can begin at this frame (new_segment) or, when a run of lost packs turns out to be
    // a stretch without audio, at an earlier one. UINT64_MAX means no such earlier start.
    uint64_t split_segment_at = UINT64_MAX;
    for (const HalfFacts &h : frame.halves) {
        const size_t li = lane_index(h.dif_channel, h.half);
        // Taken after lane_index(), which may add a lane and so move the vector's elements.
        LaneState &lane = lanes_[li];
        if (cell.halves.size() <= li) cell.halves.resize(li + 1);
        HalfCell &hc = cell.halves[li];
        hc.seen = true;
        ++hc.frames;

        // Without a source pack the frame's settings are unknown, not "no
        // audio": its packs were lost.
        const bool no_packs = !h.source_packs;
        const bool partial =
            !no_packs && (h.source_packs < h.packs_expected || h.control_packs < h.packs_expected);
        // A frame without source packs continues the band it lies in, up to
        // kLostPacksRun frames; a longer run
        // is a stretch without audio (a video-only recording) and becomes a
        // band of its own from its first frame. Packs that say "no audio"
        // start a band at once.
        const bool lost = no_packs && !lane.bands.empty() && lane.bands.back().settings.channels;
        if (!lost) {
            lane.packless = 0;
        } else if (lane.packless++ == 0) {
            lane.packless_first = frame.index;
        }
        // If packs vanish at frame 100, frames 100 to 104 still count as losses. At 105 the run
        // reaches 6, so the band is ended at 99 and one without audio covers 100 to 105.
        if (lost && lane.packless > kLostPacksRun && lane.bands.size() < kMaxBands) {
            Band &b = lane.bands.back();
            if (b.first < lane.packless_first) {
                b.last = lane.packless_first - 1;
                lane.bands.push_back({lane.packless_first, frame.index, HalfSettings{}});
            } else {
                b.settings = HalfSettings{};
                b.last = frame.index;
            }
            // The frames before this one were ticked as lost packs.
            for (uint64_t k = 1; k <= kLostPacksRun; ++k) {
                --cells_[static_cast<size_t>((frames_ - k) / per_column_)].halves[li].missing_packs;
            }
            lane.packless = 0;
            lane.drift_samples = 0;
            segment_settings_[li] = HalfSettings{};
            // Several lanes may reach the limit in the same frame; the earliest start is used for
            // the shared segment list. packless_first still holds the start, as only the run's
            // length was reset.
            split_segment_at = std::min(split_segment_at, lane.packless_first);
        } else if (lane.bands.empty()) {
            // A lane's first frame opens its band even without audio, so the code after this chain
            // can rely on bands.back().
            lane.bands.push_back({frame.index, frame.index, h.settings});
            new_segment = true;
        } else if (no_packs || lane.bands.back().settings == h.settings) {
            lane.bands.back().last = frame.index;
        } else if (lane.bands.size() == kMaxBands) {
            // Changes from here on are not drawn one by one, nor listed.
            lane.cut = true;
            segments_cut_ = true;
            lane.bands.back().last = frame.index;
        } else {
            lane.bands.push_back({frame.index, frame.index, h.settings});
            // Drift is counted from the start of the band, since a total gathered at another rate
            // or lock state would say nothing about the new one.
            lane.drift_samples = 0;
            new_segment = true;
        }
        // Has to follow the band decision above: the frame that turns a run into a stretch without
        // audio now lies in a band with 0 channels and is not counted as a loss.
        if (partial || (no_packs && lane.bands.back().settings.channels)) ++hc.missing_packs;
        // During a short loss the last known settings stay, so the segment text does not flicker
        // to "no audio".
        if (!no_packs) segment_settings_[li] = h.settings;

        // What follows is measured from audio. Without it the sums and drift stay as they are, and
        // the column shows NaN unless another of its frames has some.
        if (!h.settings.channels) continue;
        lane.level_channels = std::max(lane.level_channels, h.settings.channels);
        unsigned seqs[2];
        sequences_by_parity(h, seqs);
        for (int p = 0; p < 2; ++p) {
            if (h.packs_expected) {
                // Shares the half's samples out by sequence, multiplying before dividing to lose
                // less than one sample. For 1602 samples of one channel in half 0 with 5 packs,
                // even gets 4806 / 5 = 961 and odd 3204 / 5 = 640.
                hc.samples[p] +=
                    uint64_t{h.samples} * h.settings.channels * seqs[p] / h.packs_expected;
            }
            hc.blocks[p] += uint64_t{seqs[p]} * kAudioBlocksPerSequence;
            hc.errors[p] += h.error_samples[p];
            hc.repeated[p] += h.repeated_blocks[p];
        }
        for (int c = 0; c < 2; ++c) {
            hc.peak[c] = std::max(hc.peak[c], h.peak[c]);
            hc.sum_squares[c] += h.sum_squares[c];
            hc.level_samples[c] += h.level_samples[c];
        }
        if (h.settings.rate) {
            // At a nominal 1601.6, a frame of 1600 samples gives -1.6 samples, or about -0.033 ms
            // at 48 kHz. Four frames of 1602 after it bring the total back to 0, so uneven frame
            // sizes do not count as drift.
            lane.drift_samples += double(h.samples) - h.nominal;
            hc.has_drift = true;
            hc.drift_ms = lane.drift_samples * 1000.0 / h.settings.rate;
        }
    }

    // Cuts the open segment back to where the run began. If this frame starts a segment anyway,
    // that one takes in the new settings. A segment that began within the run is not split, and
    // its text is renewed below.
    if (split_segment_at != UINT64_MAX && !new_segment && !segments_cut_) {
        if (segments_.size() == kMaxBands) {
            segments_cut_ = true;
        } else if (segments_.back().first < split_segment_at) {
            segments_.back().last = split_segment_at - 1;
            segments_.push_back({split_segment_at, frame.index, ""});
        }
    }
    if (new_segment) {
        if (segments_.size() == kMaxBands) {
            segments_cut_ = true;
        } else {
            // Built after the loop over the halves, so the text covers the settings of every lane
            // in this frame, not just the one that changed.
            segments_.push_back({frame.index, frame.index, segment_text(segment_settings_)});
        }
    }
    if (!segments_.empty()) {
        segments_.back().last = frame.index;
        // Renewed while the list is still complete. Once it is cut, the last segment spans mixed
        // settings and keeps the text it had.
        if (!segments_cut_) segments_.back().text = segment_text(segment_settings_);
    }
    // Raised last, because up to here it serves as the zero-based position of the current frame.
    ++frames_;
}

// Copies the state instead of moving it out, so the builder keeps what it has gathered.
Timeline TimelineBuilder::finish() {
    Timeline t;
    t.frames = frames_;
    t.frames_per_column = per_column_;
    t.has_timecode = has_timecode_;
    t.marks = marks_;
    t.segments = segments_;
    t.segments_cut = segments_cut_;
    for (const Cell &c : cells_)
        t.columns.push_back({c.first, c.last, c.timecode_first, c.timecode_last});

    // Lanes in DIF channel, half order.
    std::vector<size_t> order(lanes_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indices, not the lanes themselves, because the cells are still addressed by the
    // original lane numbers.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return lanes_[a].dif_channel * 2 + lanes_[a].half <
               lanes_[b].dif_channel * 2 + lanes_[b].half;
    });
    const size_t n = cells_.size();
    for (size_t li : order) {
        const LaneState &ls = lanes_[li];
        Lane lane;
        lane.dif_channel = ls.dif_channel;
        lane.half = ls.half;
        lane.bands = ls.bands;
        lane.bands_cut = ls.cut;
        lane.level_channels = ls.level_channels;
        for (int p = 0; p < 2; ++p) {
            // Shares start at 0, as no errors is a plain value, while levels start at NaN for no
            // measurement. Every vector gets one entry per column, as the renderer's input
            // requires.
            lane.error_share[p].assign(n, 0);
            lane.repeated_share[p].assign(n, 0);
            lane.peak_db[p].assign(n, kNaN);
            lane.rms_db[p].assign(n, kNaN);
        }
        lane.frames_missing_packs.assign(n, 0);
        lane.drift_ms.assign(n, kNaN);
        for (size_t c = 0; c < n; ++c) {
            // Columns completed before the lane first appeared have no cell for it and keep the
            // defaults.
            if (cells_[c].halves.size() <= li) continue;
            const HalfCell &h = cells_[c].halves[li];
            if (!h.seen) continue;
            lane.frames_missing_packs[c] = h.missing_packs;
            for (int p = 0; p < 2; ++p) {
                if (h.samples[p]) {
                    // The sample total was rounded down when split by parity, so the ratio could
                    // come out slightly above 1; the cap keeps it a share.
                    lane.error_share[p][c] = std::min(
                        1.0f, static_cast<float>(double(h.errors[p]) / double(h.samples[p])));
                }
                if (h.blocks[p]) {
                    lane.repeated_share[p][c] = std::min(
                        1.0f, static_cast<float>(double(h.repeated[p]) / double(h.blocks[p])));
                }
                // Stays false for the second channel of a one-channel half and where every sample
                // was an error code, which also avoids dividing by zero.
                if (h.level_samples[p]) {
                    lane.peak_db[p][c] = db(h.peak[p]);
                    // Root of the mean over all samples in the column, not an average of per-frame
                    // levels, so it does not depend on how often columns were folded. A full-scale
                    // sine gives about -3 dB here against a peak of 0.
                    lane.rms_db[p][c] =
                        db(std::sqrt(h.sum_squares[p] / double(h.level_samples[p])));
                }
            }
            if (h.has_drift) lane.drift_ms[c] = static_cast<float>(h.drift_ms);
        }
        t.lanes.push_back(std::move(lane));
    }
    return t;
}

}  // namespace dvreport::html
