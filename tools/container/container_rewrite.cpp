#include "container/container_rewrite.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cli/tool_error.h"
#include "container/crc32.h"
#include "container/matroska_layout.h"

namespace dvtool {
namespace {

constexpr size_t kCopyPiece = 1 << 20;
// Audio kept beyond what the pending chunks need, before trimming.
constexpr int64_t kTrimSlack = 1 << 16;
// At most this much audio is kept for chunks not yet met, in seconds: a PCM
// track stored further than that from its frames is refused (see fill_pcm).
constexpr int64_t kKeepSeconds = 120;

// EBML element IDs of Matroska.
constexpr uint32_t kSegment = 0x18538067, kCluster = 0x1F43B675, kCrc32 = 0xBF;

}  // namespace

std::string pcm_tracks_mismatch(const container_file &in, const rewrite_plan &plan) {
    const uint32_t rate = plan.rate, channels = plan.audible;
    uint32_t sum = 0;
    bool each = true;
    for (const pcm_track &t : in.pcm_tracks()) {
        if (!t.sample_bytes)
            return in.path() + ": " + t.description + " holds samples other than 16-, 24- or " +
                   "32-bit integers, so it cannot carry the new audio in place; write raw DV " +
                   "with -o OUT.dv.";
        if (t.rate != rate)
            return in.path() + ": " + t.description + " plays at " + std::to_string(t.rate) +
                   " Hz and the new audio is " + std::to_string(rate) + " Hz; give --rate " +
                   std::to_string(t.rate) + " so that both play the same audio, or write raw " +
                   "DV with -o OUT.dv.";
        sum += t.channels;
        each = each && t.channels == channels;
    }
    if (in.pcm_tracks().empty() || sum >= channels || each) return "";
    std::string have;
    for (const pcm_track &t : in.pcm_tracks())
        have += (have.empty() ? "" : " and ") + std::to_string(t.channels);
    return in.path() + ": its PCM audio " +
           (in.pcm_tracks().size() > 1 ? "tracks hold " : "track holds ") + have + " channel" +
           (sum == 1 ? "" : "s") + " and the audio of the frames has " + std::to_string(channels) +
           "; pick matching channels with --channels or --map, or " +
           "write raw DV with -o OUT.dv.";
}

container_rewrite::container_rewrite(container_file &in, write_fn out, rewrite_plan plan)
    : in_(in), out_(std::move(out)), plan_(std::move(plan)) {
    const std::string why = pcm_tracks_mismatch(in, plan_);
    if (!why.empty()) throw tool_error(why);
    uint32_t sum = 0;
    bool each = true;
    for (const pcm_track &t : in.pcm_tracks()) {
        sum += t.channels;
        each = each && t.channels == plan_.audible;
    }
    // In order when they add up exactly; else each all of them when each
    // can; else in order, silence past the last channel.
    const bool in_order = sum == plan_.audible || !each;
    uint32_t at = 0;
    for (const pcm_track &t : in.pcm_tracks()) {
        first_channel_.push_back(in_order ? at : 0);
        at += t.channels;
    }
    track_next_.assign(in.pcm_tracks().size(), INT64_MIN);
    filled_.assign(in.pcm_tracks().size(), track_fill{});
    for (size_t i = 0; i < filled_.size(); ++i) filled_[i].first_channel = first_channel_[i];
    copy_buf_.resize(kCopyPiece);
    if (in.kind() == container_kind::matroska) find_crc_elements();
}

// Matroska: every Cluster whose first child is a CRC-32 element; that CRC
// covers the rest of the Cluster's data.
void container_rewrite::find_crc_elements() {
    ebml_reader r(in_);
    const uint64_t end = in_.file_size();
    auto next = [&](uint64_t at, ebml_element &e) {
        if (!r.element(at, end, e))
            throw tool_error(in_.path() + ": a Matroska element at byte offset " +
                             std::to_string(at) + " cannot be read.");
    };
    ebml_element e, c, first;
    for (uint64_t at = 0; at < end; at = e.end()) {
        next(at, e);
        if (e.id != kSegment) {
            if (e.unknown) return;
            continue;
        }
        const uint64_t segment_end = e.unknown ? end : std::min(end, e.end());
        for (uint64_t p = e.data; p < segment_end; p = c.end()) {
            next(p, c);
            if (c.unknown) return;  // a live stream's cluster: no CRC to keep
            if (c.id != kCluster || c.size < 6) continue;
            next(c.data, first);
            if (first.id == kCrc32 && first.size == 4) {
                crc_field f;
                f.from = f.done = first.data + 4;
                f.to = std::min(c.end(), end);
                crcs_.emplace(first.data, f);
            }
        }
        return;
    }
}

// The chunks met by the time the next frame was read, or at the end all.
void container_rewrite::take_chunks(bool all) {
    std::vector<pcm_chunk> got;
    if (all)
        in_.take_chunks(got);
    else
        in_.take_chunks(got, frames_);
    for (const pcm_chunk &c : got) {
        if (c.offset < cursor_)
            throw tool_error(in_.path() + ": the samples of " +
                             in_.pcm_tracks()[c.track].description + " at byte offset " +
                             std::to_string(c.offset) +
                             " are read after the frames stored behind them, so the file cannot " +
                             "be copied front to back; write raw DV with -o OUT.dv.");
        chunks_.emplace(c.offset, c);
        const pcm_track &t = in_.pcm_tracks()[c.track];
        track_next_[c.track] = c.first_sample + c.size / t.frame_bytes();
    }
}

uint64_t container_rewrite::first_pending() const {
    uint64_t at = UINT64_MAX;
    if (!chunks_.empty()) at = chunks_.begin()->first;
    if (!crcs_.empty()) at = std::min(at, crcs_.begin()->first);
    return at;
}

// Bytes at cursor_ go straight out while nothing is held back, up to the
// first part not yet written; from there on they are held back until
// resolve_and_flush() can write them.
void container_rewrite::emit(const uint8_t *data, size_t len) {
    if (win_head_ == win_.size()) {
        win_.clear();
        win_head_ = 0;
        // Parts before cursor_ would hold bytes back already.
        const uint64_t pending = first_pending();
        size_t n = len;
        if (pending - cursor_ < len) n = static_cast<size_t>(pending - cursor_);
        if (n) out_(data, n);
        cursor_ += n;
        win_start_ = cursor_;
        data += n;
        len -= n;
    }
    win_.insert(win_.end(), data, data + len);
    cursor_ += len;
}

void container_rewrite::copy_input(uint64_t to) {
    while (cursor_ < to) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(to - cursor_, kCopyPiece));
        in_.read_at(copy_buf_.data(), n, cursor_);
        // PCM chunks whose audio is known are filled in on the way, so
        // that nothing need be held back for them.
        for (auto it = chunks_.lower_bound(cursor_);
             it != chunks_.end() && it->first + it->second.size <= cursor_ + n;) {
            const bool done = fill_pcm(it->second, copy_buf_.data() + (it->first - cursor_));
            it = done ? chunks_.erase(it) : std::next(it);
        }
        emit(copy_buf_.data(), n);
    }
}

void container_rewrite::audio(const int16_t *pcm, uint32_t n) {
    if (first_channel_.empty()) return;  // no PCM track to fill
    const size_t count = static_cast<size_t>(n) * plan_.channels;
    std::lock_guard<std::mutex> lock(tl_mutex_);
    const size_t at = tl_.size();
    tl_.insert(tl_.end(), pcm, pcm + count);
    // The library writes -32768, the 16-bit error code of DV audio, as
    // -32767: so does the PCM track, to play what the frames play.
    if (plan_.sixteen_bit)
        for (size_t i = at; i < tl_.size(); ++i)
            if (tl_[i] == INT16_MIN) tl_[i] = INT16_MIN + 1;
    tl_end_ += n;
    audio_marks_.emplace_back(in_.frame_index(), tl_end_);
}

void container_rewrite::frame(const uint8_t *data, size_t len, uint64_t offset) {
    if (offset < cursor_)
        throw tool_error(in_.path() + ": frame " + std::to_string(frames_) +
                         " lies before the frame read ahead of it (byte offset " +
                         std::to_string(offset) + "), so the file cannot be copied front to " +
                         "back; write raw DV with -o OUT.dv.");
    take_chunks(false);
    // A frame read as two packets goes back as two.
    const size_t first = in_.paired() && len == in_.profile().frame_size ? len / 2 : len;
    copy_input(offset);
    emit(data, first);
    if (first < len) {
        const uint64_t second = in_.take_second_half(offset);
        if (second < cursor_)
            throw tool_error(in_.path() + ": the second half of frame " + std::to_string(frames_) +
                             " lies before its first, so the file cannot be copied front to " +
                             "back; write raw DV with -o OUT.dv.");
        copy_input(second);
        emit(data + first, len - first);
    }
    ++frames_;
    resolve_and_flush();
}

// Writes a chunk's new samples to dst (its bytes in the copy) once its
// audio is known; false while it is not.
bool container_rewrite::fill_pcm(const pcm_chunk &c, uint8_t *dst) {
    const pcm_track &t = in_.pcm_tracks()[c.track];
    const int64_t n = c.size / t.frame_bytes();
    std::lock_guard<std::mutex> lock(tl_mutex_);
    if (!audio_done_ && c.first_sample + n > tl_end_) return false;
    const uint32_t ch = plan_.channels, first = first_channel_[c.track];
    std::memset(dst, 0, c.size);
    track_fill &count = filled_[c.track];
    count.samples += static_cast<uint64_t>(n);
    // Samples [from, to) of the chunk fall within the video; those before
    // and after it are silence.
    const int64_t from = std::clamp<int64_t>(-c.first_sample, 0, n);
    const int64_t to = std::clamp<int64_t>(tl_end_ - c.first_sample, from, n);
    count.before += static_cast<uint64_t>(from);
    count.after += static_cast<uint64_t>(n - to);
    if (from == to) return true;
    if (c.first_sample + from < tl_base_)
        throw tool_error(in_.path() + ": the samples of " + t.description + " at byte offset " +
                         std::to_string(c.offset) + " lie more than " +
                         std::to_string(kKeepSeconds) + " seconds from the frames " +
                         "that carry their audio; write raw DV with -o OUT.dv.");
    // The track's channels that the new audio has; the rest stay silent.
    const uint32_t width = first < ch ? std::min(t.channels, ch - first) : 0;
    const int16_t *src = tl_.data() + static_cast<size_t>(c.first_sample + from - tl_base_) * ch;
    const uint32_t frame = t.frame_bytes(), bytes = t.sample_bytes;
    uint8_t *out = dst + static_cast<size_t>(from) * frame;
    const bool native = t.big_endian == (std::endian::native == std::endian::big);
    if (bytes == 2 && native && first == 0 && width == ch && width == t.channels) {
        std::memcpy(out, src, static_cast<size_t>(to - from) * ch * 2);
        return true;
    }
    // A wider sample carries the 16 bits as its most significant ones, the
    // rest zero (as the memset left them).
    const size_t hi = t.big_endian ? 0 : bytes - 1, lo = t.big_endian ? 1 : bytes - 2;
    for (int64_t j = from; j < to; ++j, src += ch, out += frame)
        for (uint32_t k = 0; k < width; ++k) {
            const auto v = static_cast<uint16_t>(src[first + k]);
            out[k * bytes + hi] = static_cast<uint8_t>(v >> 8);
            out[k * bytes + lo] = static_cast<uint8_t>(v & 0xFF);
        }
    return true;
}

void container_rewrite::resolve_and_flush() {
    // PCM chunks first: a CRC-32 can take in a chunk's bytes only once it
    // is filled. Chunks at or past cursor_ wait for their bytes.
    for (auto it = chunks_.begin(); it != chunks_.end() && it->first < cursor_;) {
        const bool done = it->first + it->second.size <= cursor_ &&
                          fill_pcm(it->second, win_.data() + (it->first - win_start_));
        it = done ? chunks_.erase(it) : std::next(it);
    }
    // Each CRC-32 takes in its bytes as they are final, front to back, up to
    // the first chunk not yet filled, while they are still in the cache; it
    // is written once it has them all.
    for (auto it = crcs_.begin(); it != crcs_.end() && it->first < cursor_;) {
        crc_field &f = it->second;
        uint64_t upto = std::min(f.to, cursor_);
        const auto unfilled = chunks_.lower_bound(f.done);
        if (unfilled != chunks_.end()) upto = std::min(upto, unfilled->first);
        if (f.done < upto) {
            f.crc = crc32_update(f.crc, win_.data() + (f.done - win_start_),
                                 static_cast<size_t>(upto - f.done));
            f.done = upto;
        }
        if (f.done < f.to) {
            ++it;
            continue;
        }
        uint8_t *field = win_.data() + (it->first - win_start_);
        for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(f.crc >> (8 * i));
        it = crcs_.erase(it);
    }
    // Everything before the first part not yet written can go.
    const uint64_t limit = std::min(cursor_, first_pending());
    if (limit > win_start_ + win_head_) {
        const size_t n = static_cast<size_t>(limit - win_start_) - win_head_;
        out_(win_.data() + win_head_, n);
        win_head_ += n;
        if (win_head_ == win_.size() || win_head_ > (8u << 20)) {
            win_.erase(win_.begin(), win_.begin() + static_cast<std::ptrdiff_t>(win_head_));
            win_start_ += win_head_;
            win_head_ = 0;
        }
    }
    // Audio no pending or future chunk needs any more.
    std::lock_guard<std::mutex> lock(tl_mutex_);
    // A track's chunks lie in the file in the order of their samples: its
    // first pending chunk needs the earliest.
    int64_t keep = tl_end_;
    // Audio further than kKeepSeconds behind what surely came with the
    // frames written so far goes, whatever chunk waits for it: how far the
    // reader has gone since varies from run to run, what it had read by
    // the frame just written does not.
    while (!audio_marks_.empty() && (audio_done_ || audio_marks_.front().first < frames_)) {
        audio_known_ = audio_marks_.front().second;
        audio_marks_.pop_front();
    }
    std::vector<bool> seen(first_channel_.size(), false);
    size_t tracks_seen = 0;
    for (auto it = chunks_.begin(); it != chunks_.end() && tracks_seen < seen.size(); ++it) {
        if (seen[it->second.track]) continue;
        seen[it->second.track] = true;
        ++tracks_seen;
        keep = std::min(keep, it->second.first_sample);
    }
    for (int64_t next : track_next_) keep = std::min(keep, next == INT64_MIN ? tl_base_ : next);
    keep = std::max(keep, audio_known_ - kKeepSeconds * plan_.rate);
    if (keep - tl_base_ > kTrimSlack) {
        const size_t drop = static_cast<size_t>(keep - tl_base_) * plan_.channels;
        tl_.erase(tl_.begin(), tl_.begin() + static_cast<std::ptrdiff_t>(drop));
        tl_base_ = keep;
    }
}

void container_rewrite::finish() {
    {
        std::lock_guard<std::mutex> lock(tl_mutex_);
        audio_done_ = true;
    }
    take_chunks(true);
    copy_input(in_.file_size());
    resolve_and_flush();
    const size_t left = chunks_.size() + crcs_.size();
    if (left || win_head_ != win_.size())
        throw tool_error(in_.path() + ": the copy could not be completed: " + std::to_string(left) +
                         " part" + (left == 1 ? "" : "s") + " of it were never written.");
}

}  // namespace dvtool
