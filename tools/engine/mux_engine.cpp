/*
 * Replaces the audio in a stream of DV frames, one audio period at a time. A job collects a
 * period's frames and its samples, from the mixer and from kept channels; a worker lets the
 * library write them and then puts back what the library would have lost. Jobs pass from reader to
 * worker to writer by counters and flags under one mutex, and their contents are touched without
 * it. Periods with a damaged frame can bypass the library. An exception in the reading or writing
 * thread stops the pipeline and is rethrown once the threads have ended.
 */
#include "engine/mux_engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <dvmux_codes.h>

#include "cli/tool_error.h"
#include "dv/dv_audio_reader.h"

namespace dvtool {
namespace {

// Whether a 16-bit value is one that a 12-bit nonlinear code stands for, so
// that it goes through the code unchanged: the values of the 4096 codes.
bool held_by_twelve_bit_code(int16_t v) {
    // Built on first use and kept, as the test runs for each new 12-bit sample. The index is the
    // value's bit pattern: -1 is looked up at 65535.
    static const std::vector<bool> held = [] {
        std::vector<bool> h(65536, false);
        for (uint16_t code = 0; code < 4096; ++code)
            h[static_cast<uint16_t>(expand_nonlinear12(code))] = true;
        return h;
    }();
    return held[static_cast<uint16_t>(v)];
}

// What is remembered of a frame after its read: the index counts from 0 over the whole input, and
// the offset is its place in the input, used in messages and given to the sink.
struct frame_slot {
    size_t len = 0;
    uint64_t offset = 0;
    uint64_t index = 0;
    int status = DVS_OK;
};

// One ring entry, used again for later periods so that its buffers keep their capacity. A copied
// period skips the worker's steps, so the reader must reset rc, packs and packs_lost itself or the
// values of an earlier period would show through.
struct period_job {
    std::vector<uint8_t> data;  // the period's frames back to back
    frame_slot frames[2];
    unsigned nframes = 0;
    size_t len = 0;
    std::vector<int16_t> pcm;
    std::vector<int16_t> fresh;  // the new audio, before it is laid out by lanes
    kept_period kept;
    std::vector<aaux_pack_copy> packs;  // the AAUX packs the library does not write
    uint64_t packs_lost = 0;            // of them, those it wrote another pack over
    uint32_t n = 0;                     // samples per channel
    bool copy_only = false;
    int32_t rc = 0;
    dv_mux_settings settings{};
};

// Spreads n sample frames of the new audio (`channels` wide) and of the kept
// channels over the lanes of the period's sample buffer.
void lay_out(const std::vector<lane> &lanes, const int16_t *fresh, uint32_t channels,
             const kept_period &kept, size_t kept_width, int16_t *out, uint32_t n) {
    const size_t width = lanes.size();
    for (uint32_t t = 0; t < n; ++t) {
        const int16_t *in = fresh + size_t{t} * channels;
        // Null when nothing is kept; then no lane may be of the kept kind.
        const int16_t *k = kept_width ? kept.pcm.data() + size_t{t} * kept_width : nullptr;
        int16_t *o = out + size_t{t} * width;
        for (size_t c = 0; c < width; ++c) {
            const lane &l = lanes[c];
            // A lane that is neither fresh nor kept is filled with silence. With lanes fresh 1,
            // kept 0 and an unused one, each output triple is the second new channel, the first
            // kept channel and 0.
            o[c] = l.kind == lane::fresh  ? in[l.index]
                   : l.kind == lane::kept ? k[l.index]
                                          : int16_t{0};
        }
    }
}

}  // namespace

// Must run before the library writes the period, because it reads the packs the library is about
// to replace.
void save_other_aaux_packs(const uint8_t *data, size_t len, std::vector<aaux_pack_copy> &out) {
    out.clear();
    // Only whole sequences are walked; a cut one at the end is left out.
    for (size_t seq = 0; seq + kDifSequenceBytes <= len; seq += kDifSequenceBytes)
        for (unsigned k = 0; k < kAudioBlocksPerSequence; ++k) {
            const size_t at = seq + audio_block_offset(k);
            const uint8_t *b = data + at;
            // In damaged data another kind of block may stand here, and its bytes are no AAUX
            // pack.
            if (block_sct(b) != kSctAudio) continue;
            const uint8_t type = b[3];
            // Source control is written anew, but its REC ST and REC END
            // bits (PC2 bits 8 and 7, 0 marks the point) are the
            // recording's: a pack with a mark is kept for them.
            if (type == 0x50 || type == 0xFF || (type == 0x51 && (b[5] & 0xC0) == 0xC0)) continue;
            aaux_pack_copy c;
            // The pack starts after the three ID bytes of the block, so bytes[2] is PC2, the byte
            // tested above as b[5].
            c.offset = static_cast<uint32_t>(at + 3);
            std::memcpy(c.bytes, b + 3, 5);
            out.push_back(c);
        }
}

// Offsets are not checked against a length: data must be the buffer the packs were saved from,
// with its frames unmoved.
uint64_t restore_other_aaux_packs(uint8_t *data, const std::vector<aaux_pack_copy> &packs) {
    static constexpr uint8_t kEmpty[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint64_t lost = 0;
    for (const aaux_pack_copy &c : packs) {
        uint8_t *p = data + c.offset;
        if (c.bytes[0] == 0x51) {
            // Only the two mark bits go back, the rest stays as the library wrote it: saved 0x7F
            // and new 0xCF give 0x4F. If no source control pack stands here now, the marks count
            // as lost.
            if (p[0] == 0x51)
                p[2] = static_cast<uint8_t>((p[2] & 0x3F) | (c.bytes[2] & 0xC0));
            else
                ++lost;
        } else if (std::memcmp(p, kEmpty, 5) == 0)
            std::memcpy(p, c.bytes, 5);
        else
            ++lost;
    }
    return lost;
}

// The sum wraps within the two bits of the number: a shift of 2 turns channels 0 and 1 into 2 and
// 3.
void renumber_dif_channels(uint8_t *frame, size_t len, unsigned shift) {
    for (size_t at = 0; at + kDifBlockBytes <= len; at += kDifBlockBytes)
        set_block_dif_channel(frame + at, (block_dif_channel(frame + at) + shift) & 3u);
}

bool set_application_ids(uint8_t *frame, size_t len, unsigned value) {
    bool changed = false;
    // Steps by sequence but asks for one block only, so the header of a sequence that is cut short
    // is still set.
    for (size_t at = 0; at + kDifBlockBytes <= len; at += kDifSequenceBytes) {
        uint8_t *h = frame + at;
        if (block_sct(h) != kSctHeader) continue;
        for (int b = 4; b <= 7; ++b) {
            // Replaces the low three bits and keeps the upper five: 0xFF with value 1 becomes
            // 0xF9.
            const auto v = static_cast<uint8_t>((h[b] & ~7u) | (value & 7u));
            changed |= v != h[b];
            h[b] = v;
        }
    }
    return changed;
}

// Only entries equal to 1 count. Slots 0 and 1 of DIF channel 0 with slot 0 of DIF channel 1 read
// "DIF channel 0: 2 (slots 0,1); DIF channel 1: 1 (slot 0)".
std::string describe_slot_map(const int32_t map[4][4]) {
    std::string out;
    for (int d = 0; d < 4; ++d) {
        std::string slots;
        int count = 0;
        for (int s = 0; s < 4; ++s)
            if (map[d][s] == 1) {
                slots += (count ? "," : "") + std::to_string(s);
                ++count;
            }
        if (!count) continue;
        if (!out.empty()) out += "; ";
        out += "DIF channel " + std::to_string(d) + ": " + std::to_string(count) + " (slot" +
               (count > 1 ? "s " : " ") + slots + ")";
    }
    return out.empty() ? "none" : out;
}

// The frame loop is a pipeline over a ring of period jobs: this thread reads
// frames and audio into free jobs in stream order, the workers mux filled
// jobs in any order, and one writer thread hands finished jobs to the sink
// in stream order and frees them. Reading, muxing and writing overlap.
mux_result run_mux(frame_source &src, audio_mixer &audio, const frame_sink &sink,
                   const mux_plan &plan, const progress_fn &progress) {
    const dvs_profile &prof = src.profile();
    const unsigned per_period = plan.pair_720 ? 2 : 1;
    const size_t fs = prof.frame_size;
    const unsigned threads = plan.threads ? plan.threads : 1;
    // Bounds how far reading may run ahead of writing, and so the memory used: 4 threads give 12
    // jobs.
    const size_t ring = 2 * threads + 4;
    const uint32_t ch = plan.settings.channels;
    const bool keeping = !plan.keep.channels.empty();
    // With --keep the frames come through the audio reader, which reads a
    // frame ahead where a kept half lost its packs.
    std::optional<kept_frames> kept_src;
    if (keeping) kept_src.emplace(src, plan.video_format);
    frame_source &in = keeping ? static_cast<frame_source &>(*kept_src) : src;
    FrameAudio period_audio[2];
    dv_video_settings video{};
    video.video_format = plan.video_format;

    std::vector<period_job> jobs(ring);
    // Room for the whole period from the start, so read() can write straight behind the frames
    // already there.
    for (auto &j : jobs) j.data.resize(fs * per_period);
    std::vector<uint8_t> done(ring, 0);
    // The reading and writing threads fill different members without the lock; the result is whole
    // only after the writer is joined.
    mux_result res;

    std::mutex m;
    std::condition_variable cv_fill, cv_work, cv_write;
    // Period counts, guarded by m, that only grow: written <= taken <= filled <= written + ring.
    // Period s lives in job s % ring.
    uint64_t filled = 0, taken = 0, written = 0;
    bool input_end = false, stop = false;
    std::exception_ptr error;
    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(m);
        // The first error is kept; later ones are mostly its consequences. All three conditions
        // are notified because a thread may be asleep on each.
        if (!error) error = e;
        stop = true;
        cv_fill.notify_all();
        cv_work.notify_all();
        cv_write.notify_all();
    };

    auto worker = [&] {
        for (;;) {
            uint64_t seq;
            {
                std::unique_lock<std::mutex> lock(m);
                cv_work.wait(lock, [&] { return stop || taken < filled || input_end; });
                // After the end of input the workers still drain the filled periods; only stop
                // abandons them.
                if (stop || taken == filled) return;  // taken == filled: input_end
                // Taken under the lock, so no two workers get the same period.
                seq = taken++;
            }
            period_job &j = jobs[seq % ring];
            if (!j.copy_only) {
                // The order matters: save the packs, let the library write, then restore.
                // Restoring fills only places the library left empty, and the error codes would be
                // overwritten if they were put back earlier.
                save_other_aaux_packs(j.data.data(), j.len, j.packs);
                j.rc = dv_muxaudio(j.data.data(), static_cast<uint32_t>(j.len), j.pcm.data(),
                                   j.n * ch, &j.settings, &video);
                if (j.rc == DVMUX_OK) {
                    restore_error_codes(j.data.data(), j.len, j.kept);
                    j.packs_lost = restore_other_aaux_packs(j.data.data(), j.packs);
                }
            }
            {
                std::lock_guard<std::mutex> lock(m);
                done[seq % ring] = 1;
            }
            // Only the writer waits on this condition. If the finished period is not the next one
            // due, it goes back to sleep.
            cv_write.notify_one();
        }
    };

    auto writer = [&] {
        bool first = true;
        for (uint64_t w = 0;; ++w) {
            {
                std::unique_lock<std::mutex> lock(m);
                cv_write.wait(lock, [&] {
                    return stop || (w < filled && done[w % ring]) || (input_end && w == filled);
                });
                if (stop || w == filled) return;
            }
            period_job &j = jobs[w % ring];
            try {
                // The worker only stores the code. Raising the error here, in stream order, means
                // that all earlier periods have reached the sink and that the earliest refusal is
                // the one reported.
                if (j.rc != DVMUX_OK) {
                    const frame_slot &s = j.frames[0];
                    throw tool_error(plan.video_name + ": frame " + std::to_string(s.index) +
                                     " (byte offset " + std::to_string(s.offset) +
                                     "): the library refused to write the audio, code " +
                                     std::to_string(j.rc) + " (" + dvmux_code_name(j.rc) +
                                     "): " + dvmux_code_meaning(j.rc) + ".");
                }
                // Read from the job's settings after the library has had them; the first period
                // that was not copied stands for the stream.
                if (first && !j.copy_only) {
                    std::memcpy(res.slot_map, j.settings.slot_map, sizeof res.slot_map);
                    first = false;
                }
                if (!j.copy_only && !j.packs.empty()) {
                    // Frames whose blocks held such packs, their kinds, and
                    // the frames whose source control marks a recording
                    // start or end (the first such pack of the frame).
                    size_t at = 0;
                    for (unsigned f = 0; f < j.nframes; ++f) {
                        const size_t end = at + j.frames[f].len;
                        bool any = false, mark = false;
                        for (const aaux_pack_copy &c : j.packs) {
                            // Offsets count within the period, so a pack belongs to the frame
                            // whose byte range holds it.
                            if (c.offset < at || c.offset >= end) continue;
                            if (c.bytes[0] != 0x51) {
                                any = true;
                                // A bit set of 256 pack types in 64-bit words: type 0x53 sets bit
                                // 19 of word 1.
                                res.kept_pack_types[c.bytes[0] >> 6] |= uint64_t{1}
                                                                        << (c.bytes[0] & 63u);
                            } else if (!mark) {
                                mark = true;
                                // A mark is a cleared bit: PC2 of 0x7F counts as a start and not
                                // as an end.
                                res.rec_start_frames += (c.bytes[2] & 0x80) == 0;
                                res.rec_end_frames += (c.bytes[2] & 0x40) == 0;
                            }
                        }
                        res.kept_pack_frames += any;
                        at = end;
                    }
                    res.lost_packs += j.packs_lost;
                }
                size_t at = 0;
                for (unsigned f = 0; f < j.nframes; ++f) {
                    // Runs on the writer thread, as does progress below, while the calling thread
                    // may still be reading; the two callbacks must allow for that.
                    sink(j.data.data() + at, j.frames[f].len, j.frames[f].offset);
                    at += j.frames[f].len;
                    res.bytes += j.frames[f].len;
                }
                if (progress) progress(j.frames[j.nframes - 1].index + 1);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            {
                std::lock_guard<std::mutex> lock(m);
                // Cleared in the same locked step that frees the job. Otherwise the reader could
                // refill it with the old flag still set, and the writer would take the new period
                // before it was muxed.
                done[w % ring] = 0;
                written = w + 1;
            }
            cv_fill.notify_one();
        }
    };

    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
    std::thread write_thread(writer);

    try {
        bool ended = false;
        for (uint64_t seq = 0; !ended; ++seq) {
            {
                std::unique_lock<std::mutex> lock(m);
                // With 12 jobs, period 25 goes into job 1 and waits until period 13, the job's
                // last user, has been written.
                cv_fill.wait(lock, [&] { return stop || seq < written + ring; });
                if (stop) break;
            }
            period_job &j = jobs[seq % ring];
            j.nframes = 0;
            j.len = 0;
            j.copy_only = false;
            j.rc = 0;
            j.packs.clear();
            j.packs_lost = 0;
            for (unsigned f = 0; f < per_period; ++f) {
                frame_slot &slot = j.frames[f];
                const int rc = in.read(j.data.data() + j.len, slot.len, slot.offset);
                // The end may fall between the two frames of a pair; the period then goes on with
                // one frame.
                if (rc == DVS_END) {
                    ended = true;
                    break;
                }
                slot.index = res.frames++;
                slot.status = rc;
                if (rc == DVS_BAD || rc == DVS_TRUNCATED) {
                    if (!plan.skip_bad)
                        throw tool_error(in.last_error() +
                                         "; use --skip-bad to copy such frames unchanged.");
                    // One damaged frame makes the whole period a copy, since the library writes a
                    // period as a unit.
                    j.copy_only = true;
                    if (rc == DVS_TRUNCATED) res.tail_copied = true;
                }
                if (plan.set_apt >= 0 && rc == DVS_OK)
                    res.apt_frames += set_application_ids(j.data.data() + j.len, slot.len,
                                                          static_cast<unsigned>(plan.set_apt));
                // Moved out before the next read(), which fills the reader's frame again.
                if (keeping) period_audio[f] = std::move(kept_src->audio());
                // The library expects DIF channels 0 to 3 in order within a period, so the second
                // frame's channels 0 and 1 become 2 and 3.
                if (f == 1 && rc == DVS_OK) {
                    renumber_dif_channels(j.data.data() + j.len, slot.len, 2);
                    ++res.renumbered_frames;
                    if (keeping)
                        for (DifChannelAudio &dc : period_audio[f].dif_channels) {
                            // The decoded audio must follow the new numbers, since read_kept()
                            // finds channels by them. The donor number moves along; a negative one
                            // stays as it is.
                            dc.number = static_cast<uint8_t>((dc.number + 2) & 3u);
                            for (HalfAudio &h : dc.half)
                                if (h.donor_dif_channel >= 0)
                                    h.donor_dif_channel =
                                        static_cast<int8_t>((h.donor_dif_channel + 2) & 3);
                        }
                }
                j.len += slot.len;
                ++j.nframes;
                // Nothing is read after a truncated frame, but the period it belongs to still goes
                // through.
                if (rc == DVS_TRUNCATED) {
                    ended = true;
                    break;
                }
            }
            // The input ended on a period boundary: nothing is published, and filled stays at the
            // last real period.
            if (j.nframes == 0) break;
            // The period's audio, whether it is written or the period copied.
            const uint64_t k = res.periods++;
            j.kept.error_codes.clear();
            if (keeping && !j.copy_only) {
                // The kept channels, and the count of samples they carry.
                std::string why;
                kept_frame frames[2];
                size_t at = 0;
                // The step adds the length of the frame just entered and only then moves on to the
                // next.
                for (unsigned f = 0; f < j.nframes; at += j.frames[f++].len)
                    frames[f] = {&period_audio[f], at};
                if (!read_kept(std::span<const kept_frame>(frames, j.nframes), plan.keep, j.kept,
                               why)) {
                    const frame_slot &s = j.frames[0];
                    throw tool_error(plan.video_name + ": frame " + std::to_string(s.index) +
                                     " (byte offset " + std::to_string(s.offset) + "): " + why +
                                     ".");
                }
                // Kept channels read without their packs, by frame and origin.
                std::map<std::pair<unsigned, std::string>, std::set<unsigned>> groups;
                for (const kept_period::without_packs &w : j.kept.read_without_packs)
                    groups[{w.frame, w.origin}].insert(plan.keep.channels[w.channel].number);
                // The map is ordered by frame first, so each list entry receives its frame indexes
                // in rising order. Frames with the same channels and origin share one entry.
                for (const auto &[where, channels] : groups) {
                    const auto key = std::make_pair(channels_text(channels), where.second);
                    auto &list = res.kept_without_packs;
                    auto it = std::find_if(list.begin(), list.end(),
                                           [&](const auto &e) { return e.first == key; });
                    if (it == list.end()) it = list.insert(it, {key, FrameRuns{}});
                    it->second.add(j.frames[where.first].index, 1);
                }
                // The kept samples fix the count, and the new audio has to supply the same number,
                // whatever the schedule says.
                j.n = j.kept.n;
            } else if (keeping) {
                // A frame copied unchanged: the new audio goes on by its own
                // schedule's count for the time it spans.
                j.n = samples_in_period(plan.schedule, k);
                // Zeros, so that lay_out() has a full buffer to read; the library never sees them,
                // but on_audio does.
                j.kept.pcm.assign(size_t{j.n} * plan.keep.channels.size(), 0);
            } else {
                // Counts may differ from period to period: unlocked 48 kHz at 525/60 averages
                // 1601.6 samples, so the first periods carry 1601, 1602, 1601, 1602 and 1602.
                j.n = samples_in_period(plan.schedule, k);
            }
            // A last frame of a paired stream with no second frame: the
            // period's DIF channels 2 and 3 have no frame to go into.
            if (plan.pair_720 && j.nframes == 1 && !j.copy_only) res.unpaired_samples += j.n;
            j.pcm.resize(static_cast<size_t>(j.n) * ch);
            size_t got = 0;
            if (plan.lanes.empty()) {
                // Without lanes the mixer's channels already stand as the library takes them, so
                // they are read straight into its buffer.
                got = audio.read(j.pcm.data(), j.n);
                if (plan.settings.bits_per_sample == 16)
                    res.error_code_samples += static_cast<uint64_t>(
                        std::count(j.pcm.begin(), j.pcm.end(), int16_t{-32768}));
            } else {
                j.fresh.resize(static_cast<size_t>(j.n) * audio.channels());
                got = audio.read(j.fresh.data(), j.n);
                // The mixer's width may differ from the period's, hence the separate buffer for
                // the new audio.
                lay_out(plan.lanes, j.fresh.data(), audio.channels(), j.kept,
                        plan.keep.channels.size(), j.pcm.data(), j.n);
                // Counted in the new audio alone: a kept sample with this value is an error code
                // of the input and is put back on purpose.
                if (plan.settings.bits_per_sample == 16)
                    res.error_code_samples += static_cast<uint64_t>(
                        std::count(j.fresh.begin(), j.fresh.end(), int16_t{-32768}));
            }
            if (plan.settings.bits_per_sample == 12 && !j.copy_only) {
                const std::vector<int16_t> &fresh = plan.lanes.empty() ? j.pcm : j.fresh;
                // Counts new samples that the 12-bit code cannot hold exactly; kept ones came from
                // such codes and are left out.
                for (int16_t v : fresh) res.twelve_bit_changed += !held_by_twelve_bit_code(v);
                res.twelve_bit_samples += fresh.size();
            }
            // What the mixer returned, which may be less than the j.n asked for; audio_needed
            // below adds up the full demand.
            res.audio_used += got;
            // A period copied unchanged keeps the audio in step with the
            // video: its share of the audio is passed over, not written.
            if (j.copy_only) {
                // An intact frame can be copied only because its partner is damaged, so the two
                // are listed apart.
                for (unsigned f = 0; f < j.nframes; ++f)
                    (j.frames[f].status == DVS_OK ? res.good_frames_copied : res.bad_frames)
                        .add(j.frames[f].index, 1);
                res.audio_not_written += got;
            }
            // Called on the reading thread in stream order, for copied periods too, and before the
            // job is published, after which a worker may use the buffer.
            if (plan.on_audio) plan.on_audio(j.pcm.data(), j.n);
            res.audio_needed += j.n;
            // Each job has its own copy, because the library takes the settings by a non-const
            // pointer while several workers run at once.
            j.settings = plan.settings;
            {
                std::lock_guard<std::mutex> lock(m);
                // Publishes the job. All its fields must be set by now, as this thread may not
                // touch it again until it is written.
                filled = seq + 1;
            }
            cv_work.notify_one();
        }
    } catch (...) {
        fail(std::current_exception());
    }
    {
        std::lock_guard<std::mutex> lock(m);
        // Set after an error too; the threads test stop first and leave without draining.
        input_end = true;
    }
    // Idle threads would otherwise sleep on, as no further period comes to wake them.
    cv_work.notify_all();
    cv_write.notify_all();
    // The threads use locals of this function, so they must be joined before the error is rethrown
    // or the result returned.
    for (auto &t : pool) t.join();
    write_thread.join();
    if (error) std::rethrow_exception(error);
    // Read at the end because these are the mixer's running totals over all the periods.
    res.clipped = audio.clipped();
    res.rounded = audio.rounded();
    res.rounded_resampled = audio.rounded_resampled();
    return res;
}

}  // namespace dvtool
