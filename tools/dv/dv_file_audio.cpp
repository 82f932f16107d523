#include "dv/dv_file_audio.h"

#include <algorithm>

namespace dvtool {

namespace {

// One sentence without its full stop, as the callers print it.
std::string sentence(const std::exception &e) {
    std::string s = e.what();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

using KnownHalf = DvAudioFile::KnownHalf;

// The halves of a frame whose own source packs give their settings (a half
// whose packs say it carries nothing too, with 0 channels).
std::vector<KnownHalf> known_halves(const FrameAudio &fa) {
    std::vector<KnownHalf> out;
    for (const DifChannelAudio &dc : fa.dif_channels)
        for (int h = 0; h < 2; ++h) {
            const HalfAudio &a = dc.half[h];
            if (!a.source_packs || a.settings_from != SettingsFrom::own) continue;
            out.push_back({dc.dsf,
                           dc.number,
                           static_cast<int8_t>(h),
                           {a.channels, a.bits, a.rate, a.locked},
                           a.samples,
                           a.emphasis});
        }
    return out;
}

// The same half of a frame around, of the same system.
const KnownHalf *find_half(const std::vector<KnownHalf> *halves, const DifChannelAudio &dc, int h) {
    if (!halves) return nullptr;
    for (const KnownHalf &k : *halves)
        if (k.dif_channel == dc.number && k.half == h && k.dsf == dc.dsf) return &k;
    return nullptr;
}

// A half that lost every source pack but can still be read.
bool readable_without_packs(const DifChannelAudio &dc, const HalfAudio &a) {
    return !a.source_packs && !a.channels && a.blocks_in_place && !dc.tf1_no_audio;
}

bool any_lost_half(const FrameAudio &fa) {
    for (const DifChannelAudio &dc : fa.dif_channels)
        for (const HalfAudio &a : dc.half)
            if (readable_without_packs(dc, a)) return true;
    return false;
}

// The stream around a frame: the halves of the frame before and after, or
// nullptr; and whether the frame is the stream's first or last (no
// neighbour there to ask, rather than one that does not tell).
struct Around {
    const std::vector<KnownHalf> *before = nullptr, *after = nullptr;
    bool first = false, last = false;
};

// Settings for the lost halves of fa (see the header).
void recover_lost_halves(std::span<const uint8_t> bytes, FrameAudio &fa, const Around &around,
                         const StreamChecker &checker, bool samples) {
    const std::vector<KnownHalf> mine = known_halves(fa);
    // The halves of the frame that carry audio by their own packs, which
    // must all agree on what a frame shares.
    std::vector<const KnownHalf *> donors;
    for (const KnownHalf &k : mine)
        if (k.mode.channels) donors.push_back(&k);
    bool donors_agree = true;
    for (const KnownHalf *d : donors)
        donors_agree = donors_agree && d->dsf == donors[0]->dsf &&
                       d->mode.bits == donors[0]->mode.bits &&
                       d->mode.rate == donors[0]->mode.rate &&
                       d->mode.locked == donors[0]->mode.locked && d->samples == donors[0]->samples;
    for (size_t i = 0; i < fa.dif_channels.size(); ++i) {
        for (int h = 0; h < 2; ++h) {
            const DifChannelAudio &dc = fa.dif_channels[i];
            if (!readable_without_packs(dc, dc.half[h])) continue;
            const KnownHalf *before = find_half(around.before, dc, h);
            const KnownHalf *after = find_half(around.after, dc, h);
            LostHalfSettings s;
            if (!donors.empty()) {
                if (!donors_agree || donors[0]->dsf != dc.dsf) continue;
                // The donor: the other half of the same DIF channel when it
                // carries audio, else the first half that does.
                const KnownHalf *d = donors[0];
                for (const KnownHalf *k : donors)
                    if (k->dif_channel == dc.number) d = k;
                // How many channels the half carries: the same half's in
                // the frames either side, which must agree with each other
                // and with the frame's quantisation.
                if (!before && !after) continue;
                const KnownHalf *n = before ? before : after;
                if (before && after && before->mode.channels != after->mode.channels) continue;
                if (!n->mode.channels || n->mode.bits != d->mode.bits) continue;
                s.channels = n->mode.channels;
                s.bits = d->mode.bits;
                s.rate = d->mode.rate;
                s.locked = d->mode.locked;
                s.emphasis = d->emphasis;
                s.samples = d->samples;
                s.from = SettingsFrom::frame;
                s.donor_dif_channel = static_cast<int8_t>(d->dif_channel);
                s.donor_half = d->half;
            } else {
                // Nothing in the frame: both neighbours (one at the
                // stream's ends) carry the half with the same settings.
                if ((!before && !around.first) || (!after && !around.last)) continue;
                if (!before && !after) continue;
                const KnownHalf *n = before ? before : after;
                if (before && after &&
                    (!(before->mode == after->mode) || before->emphasis != after->emphasis))
                    continue;
                if (!n->mode.channels) continue;
                uint32_t count = 0;
                if (n->mode.locked) {
                    count = checker.next_locked_count(dc.dsf, dc.number, h, n->mode.rate);
                } else if (before && after && before->samples == after->samples) {
                    count = before->samples;
                }
                if (!count) continue;
                s.channels = n->mode.channels;
                s.bits = n->mode.bits;
                s.rate = n->mode.rate;
                s.locked = n->mode.locked;
                s.emphasis = n->emphasis;
                s.samples = count;
                s.from = SettingsFrom::neighbours;
            }
            read_lost_half(bytes, fa, i, h, s, samples);
        }
    }
}

const char kFromNeighbours[] = "the same half in the frames either side";

}  // namespace

std::string settings_origin(const DifChannelAudio &dc, const HalfAudio &h) {
    if (h.settings_from == SettingsFrom::neighbours) return kFromNeighbours;
    return h.donor_dif_channel == static_cast<int8_t>(dc.number)
               ? std::string(h.donor_half ? "the second" : "the first") + " half of DIF channel " +
                     std::to_string(dc.number)
               : "DIF channel " + std::to_string(h.donor_dif_channel);
}

std::string read_without_packs_text(const std::string &channels, const std::string &frames,
                                    const std::string &origin) {
    return channels + " read in " + frames + " with the settings of " + origin +
           (origin == kFromNeighbours             ? ", the frame's source packs all lost"
            : channels.rfind("channels ", 0) == 0 ? ", their own source packs lost"
                                                  : ", its own source packs lost");
}

bool DvAudioFile::open(const std::string &path, int video_format, std::string &error) {
    try {
        open(std::make_unique<file_frames>(path), video_format);
    } catch (const std::exception &e) {
        error = sentence(e);
        return false;
    }
    return true;
}

void DvAudioFile::open(std::unique_ptr<frame_source> frames, int video_format) {
    frames_ = std::move(frames);
    index_ = 0;
    const dvs_profile &p = frames_->profile();
    video_format_ = video_format ? video_format : p.video_format;
    layout_ = video_format_ == 1 ? PackLayout::iec61834 : PackLayout::smpte;
    buf_.assign(p.frame_size, 0);
    ahead_buf_.assign(p.frame_size, 0);
    ahead_ready_ = ahead_over_ = have_before_ = false;
    ahead_error_.clear();
    before_.clear();
    checker_ = StreamChecker{};
}

bool DvAudioFile::read_into(StreamFrame &out, std::vector<uint8_t> &buf, size_t &len,
                            std::string &error, bool samples) {
    uint64_t offset = 0;
    int rc;
    len = 0;
    try {
        rc = frames_->read(buf.data(), len, offset);
    } catch (const std::exception &e) {
        error = sentence(e);
        return false;
    }
    if (rc == DVS_END) {
        return false;
    }
    out.index = index_++;
    out.offset = offset;
    out.status = rc;
    out.problem = rc == DVS_OK ? "" : frames_->last_error();
    ReadOptions options;
    options.layout = layout_;
    options.samples = samples;
    out.audio = read_frame(std::span<const uint8_t>(buf.data(), len), options);
    if (rc == DVS_BAD) {
        out.audio.findings.push_back({Fault::frame_layout, -1, -1, -1, -1, 0, 0});
    }
    return true;
}

bool DvAudioFile::next(StreamFrame &out, std::string &error, bool samples) {
    if (ahead_ready_) {
        out = std::move(ahead_);
        buf_.swap(ahead_buf_);
        last_len_ = ahead_len_;
        ahead_ready_ = false;
    } else if (ahead_over_) {
        error = ahead_error_;
        return false;
    } else if (!read_into(out, buf_, last_len_, error, samples)) {
        return false;
    }
    if (any_lost_half(out.audio)) {
        if (!ahead_over_) {
            ahead_ready_ = read_into(ahead_, ahead_buf_, ahead_len_, ahead_error_, samples);
            ahead_over_ = !ahead_ready_;
        }
        std::vector<KnownHalf> after;
        if (ahead_ready_) after = known_halves(ahead_.audio);
        Around around;
        around.before = have_before_ ? &before_ : nullptr;
        around.after = ahead_ready_ ? &after : nullptr;
        around.first = !have_before_;
        around.last = ahead_over_ && ahead_error_.empty();
        recover_lost_halves(frame_bytes(), out.audio, around, checker_, samples);
    }
    checker_.add(out.audio);
    before_ = known_halves(out.audio);
    have_before_ = true;
    return true;
}

double DvAudioFile::frame_seconds() const {
    const dvs_profile &p = frames_->profile();
    double s = dvtool::frame_seconds(p.dsf);
    if (video_format_ == 5 && p.dif_channels <= 2) {
        s /= 2;
    }
    return s;
}

}  // namespace dvtool
