/*
 * Writes audio into DV frames, one batch of periods at a time. run_mux() reads frames and their
 * samples in order on the calling thread, lets the pool run dv_muxaudio() on the batch, then
 * passes the frames to the sink in the order they were read. Only the middle step is parallel, and
 * there each call works on its own period_job; the source, the mixer, the sink and the result are
 * used by the calling thread alone.
 */
#include "mux_engine.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "dvmux_codes.h"
#include "tool_error.h"

namespace dvtool {
namespace {

// A small pool that runs fn(0..n-1) spread over its threads and the caller.
class pool {
  public:
    explicit pool(unsigned threads) {
        // Counts from 1 because the caller works too: 4 gives three extra threads, 1 gives none
        // and run() does everything itself.
        for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~pool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            // Set under the lock, so that a worker about to wait cannot miss it.
            stop_ = true;
        }
        cv_.notify_all();
        for (auto &t : workers_) t.join();
    }
    // Takes one call at a time, and fn must not throw: an exception leaving a worker thread ends
    // the process.
    void run(size_t n, const std::function<void(size_t)> &fn) {
        {
            std::lock_guard<std::mutex> lock(m_);
            fn_ = &fn;
            n_ = n;
            next_ = 0;
            // Counts workers, not jobs: each reports once per run, even if it found no index left.
            // When this reaches 0, no worker still reads fn_ or n_, and the next run may replace
            // them.
            busy_ = workers_.size();
            ++generation_;
        }
        cv_.notify_all();
        drain();
        std::unique_lock<std::mutex> lock(m_);
        done_cv_.wait(lock, [this] { return busy_ == 0; });
        fn_ = nullptr;
    }

  private:
    void drain() {
        // fetch_add hands out each index once. Every thread stops at its first index past the end,
        // so 3 jobs on 2 threads leave next_ at 5.
        for (size_t i; (i = next_.fetch_add(1)) < n_;) (*fn_)(i);
    }
    void work() {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_);
                // Comparing generations lets a worker that comes late to the wait still see the
                // new run, and keeps one that has finished from starting the same run twice.
                cv_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            drain();
            std::lock_guard<std::mutex> lock(m_);
            if (--busy_ == 0) done_cv_.notify_one();
        }
    }
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable cv_, done_cv_;
    const std::function<void(size_t)> *fn_ = nullptr;
    std::atomic<size_t> next_{0};
    size_t n_ = 0, busy_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
};

struct frame_slot {
    size_t len = 0;
    uint64_t offset = 0;
    uint64_t index = 0;
    int status = DVS_OK;
};

// One unit of work for the pool: a frame, or two with pair_720. The buffers are reused from batch
// to batch.
struct period_job {
    std::vector<uint8_t> data;  // the period's frames back to back
    frame_slot frames[2];
    unsigned nframes = 0;
    size_t len = 0;
    std::vector<int16_t> pcm;
    uint32_t n = 0;  // samples per channel
    bool copy_only = false;
    int32_t rc = 0;
    dv_mux_settings settings{};
};

}  // namespace

file_frames::file_frames(const std::string &path) {
    const int rc = dvs_open(&r_, path.c_str());
    if (rc != DVS_OK) {
        std::string e = r_.error;
        throw tool_error(e + (e.empty() || e.back() == '.' ? "" : "."));
    }
}

file_frames::~file_frames() { dvs_close(&r_); }

// Only an I/O error throws; the end, bad frames and truncated frames are returned for run_mux() to
// judge.
int file_frames::read(uint8_t *buf, size_t &len, uint64_t &offset) {
    const int rc = dvs_read(&r_, buf);
    len = r_.last_len;
    offset = r_.offset;
    if (rc == DVS_IO) throw tool_error(std::string(r_.error) + ".");
    return rc;
}

// Adds shift to the channel number of each whole block, modulo 4: a shift of 2 turns 0 and 1 into
// 2 and 3.
void renumber_dif_channels(uint8_t *frame, size_t len, unsigned shift) {
    for (size_t at = 0; at + DVS_BLOCK_SIZE <= len; at += DVS_BLOCK_SIZE)
        dvs_set_dif_channel(frame + at, (dvs_dif_channel(frame + at) + shift) & 3u);
}

void set_application_ids(uint8_t *frame, size_t len, unsigned value) {
    for (size_t at = 0; at + DVS_BLOCK_SIZE <= len; at += DVS_SEQUENCE_SIZE) {
        uint8_t *h = frame + at;
        if (dvs_sct(h) != 0) continue;
        // Replaces the low three bits and keeps the upper five: 0x78 with value 1 becomes 0x79.
        for (int b = 4; b <= 7; ++b) h[b] = static_cast<uint8_t>((h[b] & ~7u) | (value & 7u));
    }
}

// Lists the slots marked 1, for example "DIF channel 0: 2 (slots 0,1)"; channels without any are
// left out.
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

mux_result run_mux(frame_source &src, audio_mixer &audio, const frame_sink &sink,
                   const mux_plan &plan, const progress_fn &progress) {
    const dvs_profile &prof = src.profile();
    const unsigned per_period = plan.pair_720 ? 2 : 1;
    const size_t fs = prof.frame_size;
    const unsigned threads = plan.threads ? plan.threads : 1;
    // Four periods per thread but at least 8: 2 threads give 8, 4 give 16.
    const size_t batch = threads * 4 < 8 ? 8 : threads * 4;
    const uint32_t ch = plan.settings.channels;
    dv_video_settings video{};
    video.video_format = plan.video_format;

    std::vector<period_job> jobs(batch);
    for (auto &j : jobs) j.data.resize(fs * per_period);
    pool workers(threads);
    mux_result res;
    bool first = true, ended = false;

    while (!ended) {
        size_t filled = 0;
        for (; filled < batch && !ended; ++filled) {
            period_job &j = jobs[filled];
            j.nframes = 0;
            j.len = 0;
            j.copy_only = false;
            j.rc = 0;
            for (unsigned f = 0; f < per_period; ++f) {
                frame_slot &slot = j.frames[f];
                const int rc = src.read(j.data.data() + j.len, slot.len, slot.offset);
                if (rc == DVS_END) {
                    ended = true;
                    break;
                }
                // Numbered after the end test, so that the end of the source is not counted as a
                // frame.
                slot.index = res.frames++;
                slot.status = rc;
                if (rc == DVS_BAD || rc == DVS_TRUNCATED) {
                    if (!plan.skip_bad)
                        throw tool_error(src.last_error() +
                                         "; use --skip-bad to copy such frames unchanged.");
                    ++res.bad_frames;
                    j.copy_only = true;
                    if (rc == DVS_TRUNCATED) res.tail_copied = true;
                }
                if (plan.set_apt >= 0 && rc == DVS_OK)
                    set_application_ids(j.data.data() + j.len, slot.len,
                                        static_cast<unsigned>(plan.set_apt));
                if (f == 1 && rc == DVS_OK) {
                    // The pair goes to the library as one buffer, so the second frame's channels
                    // are moved up by 2 to stand apart from the first's.
                    renumber_dif_channels(j.data.data() + j.len, slot.len, 2);
                    ++res.renumbered_frames;
                }
                j.len += slot.len;
                ++j.nframes;
                // A truncated frame is the last one: it is kept, and nothing is read after it.
                if (rc == DVS_TRUNCATED) {
                    ended = true;
                    break;
                }
            }
            // Leaves before ++filled, so the empty job is not part of the batch.
            if (j.nframes == 0) break;
            // The period's audio, whether it is written or the period copied.
            const uint64_t k = res.periods++;
            j.n = samples_in_period(plan.schedule, k);
            j.pcm.resize(static_cast<size_t>(j.n) * ch);
            // The mixer reads forward only, so this stays in period order. A copied period uses up
            // its samples too, which keeps later audio in step with the picture.
            res.audio_used += audio.read(j.pcm.data(), j.n);
            res.audio_needed += j.n;
            // A fresh copy for each period, as the call gets a pointer to it and slot_map is read
            // back from it.
            j.settings = plan.settings;
        }
        if (filled == 0) break;

        workers.run(filled, [&](size_t i) {
            period_job &j = jobs[i];
            if (j.copy_only) return;
            // The count covers all channels: 1920 samples on 2 channels are passed as 3840. The
            // code is only stored here; the calling thread turns it into an exception below.
            j.rc = dv_muxaudio(j.data.data(), static_cast<uint32_t>(j.len), j.pcm.data(), j.n * ch,
                               &j.settings, &video);
        });

        for (size_t i = 0; i < filled; ++i) {
            period_job &j = jobs[i];
            // Checked in file order, so the earliest failure is reported, after the periods before
            // it have gone to the sink.
            if (j.rc != DVMUX_OK) {
                const frame_slot &s = j.frames[0];
                throw tool_error(plan.video_name + ": frame " + std::to_string(s.index) +
                                 " (byte offset " + std::to_string(s.offset) +
                                 "): the library refused to write the audio, code " +
                                 std::to_string(j.rc) + " (" + dvmux_code_name(j.rc) +
                                 "): " + dvmux_code_meaning(j.rc) + ".");
            }
            // The slot map comes from the first period that went through the library; a copied one
            // holds only the plan's settings.
            if (first && !j.copy_only) {
                std::memcpy(res.slot_map, j.settings.slot_map, sizeof res.slot_map);
                first = false;
            }
            size_t at = 0;
            for (unsigned f = 0; f < j.nframes; ++f) {
                sink(j.data.data() + at, j.frames[f].len, j.frames[f].offset);
                at += j.frames[f].len;
                res.bytes += j.frames[f].len;
            }
        }
        // Called once per batch, when its frames have gone to the sink.
        if (progress) progress(res.frames);
    }
    res.clipped = audio.clipped();
    return res;
}

}  // namespace dvtool
