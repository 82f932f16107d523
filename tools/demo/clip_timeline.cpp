/*
 * Lays a clip plan out frame by frame before anything is rendered, and rejects plans that cannot
 * be carried out. build_timeline first checks the segments and stores their channel counts and
 * slot maps, then walks the frames to give each its segment, sample count and position in the
 * signal, and last expands the faults into single hits. Frames whose audio shares one clock form a
 * run, and sample counts follow from the index within the run, not within the clip. The fault pass
 * reads the finished periods and slot maps, so the order of the three passes matters.
 */
#include "demo/clip_timeline.h"

#include <algorithm>
#include <string>

#include "cli/tool_error.h"
#include "engine/audio_schedule.h"

namespace dvtool {
namespace {

// Only drift_kind::rate replaces the nominal rate; libdv drift is handled by both callers before
// they get here. The lock mode is taken from is_unlocked(), as the plain flag can be false for
// 44.1 kHz or drifting audio.
audio_schedule schedule_of(const format_rules &f, const audio_mode &m) {
    audio_schedule s;
    s.rate = m.drift == drift_kind::rate ? m.drift_rate : m.rate;
    s.pal = f.dsf == 1;
    s.unlocked = m.is_unlocked();
    return s;
}

std::string frame_text(uint64_t f) { return "frame " + std::to_string(f); }

}  // namespace

// k counts periods from the start of the run, so with libdv drift the short frames are 24, 49, 74
// and so on of that run.
uint32_t run_samples_in_period(const format_rules &f, const audio_mode &m, uint64_t k) {
    if (m.drift == drift_kind::libdv) return k % 25 == 24 ? 1919 : 1920;
    return samples_in_period(schedule_of(f, m), k);
}

// Must stay the running sum of run_samples_in_period, or the signal would jump between frames.
// With libdv drift, k = 25 gives 48000 - 1 = 47999, which is 24 * 1920 + 1919.
uint64_t run_samples_before_period(const format_rules &f, const audio_mode &m, uint64_t k) {
    if (m.drift == drift_kind::libdv) return 1920 * k - k / 25;
    return samples_before_period(schedule_of(f, m), k);
}

bool dif_channel_has_audio(const std::array<std::array<int32_t, 4>, 4> &map, unsigned d) {
    for (int32_t e : map[d])
        if (e == 1) return true;
    return false;
}

// Without a count in the fault, picks one that differs from what the frame carries. Unlocked audio
// gets one more than its maximum, as anything up to that could be genuine. Locked 525/60 audio
// gets the other count of its pair: 1600 becomes 3202 - 1600 = 1602, and 1068 becomes 2134 - 1068
// = 1066.
uint32_t af_size_claim(const fault_spec &fault, const format_rules &f, const audio_mode &m,
                       uint32_t n) {
    if (fault.samples) return *fault.samples;
    if (m.is_unlocked()) return max_samples(f.dsf, m.rate) + 1;
    if (f.dsf == 0 && (n == 1600 || n == 1602)) return 3202 - n;
    if (f.dsf == 0 && (n == 1066 || n == 1068)) return 2134 - n;
    return n + 1;
}

std::string af_size_claim_problem(const format_rules &f, const audio_mode &m, uint32_t n,
                                  uint32_t claim) {
    const uint32_t lo = min_samples(f.dsf, m.rate), hi = max_samples(f.dsf, m.rate);
    const std::string c = std::to_string(claim);
    // AF_SIZE is a 6-bit offset from the smallest count, so it can express 64 values.
    if (claim < lo || claim > lo + 63)
        return "AF_SIZE gives " + std::to_string(lo) + " to " + std::to_string(lo + 63) +
               " samples there, not " + c;
    if (claim == n) return c + " samples is what the frame carries, which is no fault";
    if (m.is_unlocked() && claim <= hi)
        return c +
               " samples is a count unlocked frames may carry, which no reader can tell "
               "from the audio; claim more than " +
               std::to_string(hi);
    return "";
}

clip_timeline build_timeline(const clip_plan &plan, const format_rules &format, uint64_t frames) {
    clip_timeline t;
    t.format = format;
    t.frames = frames;
    if (plan.segments.empty() || plan.segments[0].first_frame != 0)
        throw usage_error("the first segment must start at frame 0");
    for (size_t i = 0; i < plan.segments.size(); ++i) {
        const segment &s = plan.segments[i];
        if (i && s.first_frame <= plan.segments[i - 1].first_frame) {
            const uint64_t before = plan.segments[i - 1].first_frame;
            throw usage_error("segments must start at increasing frames; " +
                              (s.first_frame == before
                                   ? "two start at " + frame_text(s.first_frame)
                                   : "one at " + frame_text(s.first_frame) + " follows one at " +
                                         frame_text(before)));
        }
        // Also turns away a clip of 0 frames, because the first segment starts at 0, so frames - 1
        // in the fault pass cannot wrap.
        if (s.first_frame >= frames)
            throw usage_error("a segment starts at " + frame_text(s.first_frame) +
                              ", but the clip has " + std::to_string(frames) + " frames");
        const std::string why = s.video_only ? "" : mode_problem(format, s.mode);
        if (!why.empty()) {
            throw usage_error(i ? why + " (segment at " + frame_text(s.first_frame) + ")" : why);
        }
        // Video-only segments get an entry too, with no channels and an all-zero map, so that one
        // segment index fits plan.segments, channels and slot_maps alike.
        t.channels.push_back(s.video_only ? 0 : mode_channels(format, s.mode));
        int32_t map[4][4];
        mode_slot_map(format, s.mode, map);
        std::array<std::array<int32_t, 4>, 4> m{};
        for (size_t d = 0; d < 4; ++d)
            for (size_t k = 0; k < 4; ++k) m[d][k] = s.video_only ? 0 : map[d][k];
        t.slot_maps.push_back(m);
    }

    t.periods.reserve(frames);
    unsigned seg = 0;
    const audio_mode *clock = nullptr;  // of the run going on
    uint64_t k = 0;                     // periods into the run
    for (uint64_t p = 0; p < frames; ++p) {
        const uint64_t frame = p;
        bool starts = p == 0;
        while (seg + 1 < plan.segments.size() && plan.segments[seg + 1].first_frame <= frame) {
            ++seg;
            starts = true;
        }
        const segment &s = plan.segments[seg];
        period_plan pp;
        pp.first_frame = frame;
        pp.segment = seg;
        pp.audio = !s.video_only;
        pp.rec_start = starts && s.rec_start;
        if (pp.audio) {
            // A new segment that keeps the clock, changing only its level for instance, continues
            // the run: k and the signal position go on across the boundary. Only a different
            // clock, or no run going on, starts again from 0.
            if (!clock || (starts && !clock->same_clock(s.mode))) {
                t.runs.push_back({p, 0, 0});
                clock = &s.mode;
                k = 0;
            }
            pp.samples = run_samples_in_period(format, s.mode, k);
            pp.position = run_samples_before_period(format, s.mode, k);
            ++k;
            pp.run = static_cast<unsigned>(t.runs.size() - 1);
            ++t.runs.back().periods;
            // The run's total is complete only after this loop; the renderer passes it to
            // render_signal along with the position.
            t.runs.back().samples += pp.samples;
        } else {
            // A video-only stretch ends the run, so audio after it starts a new one even with the
            // same clock.
            clock = nullptr;
        }
        t.periods.push_back(pp);
    }

    for (unsigned fi = 0; fi < plan.faults.size(); ++fi) {
        const fault_spec &f = plan.faults[fi];
        const std::string name = "fault '" + f.text + "'";
        if (f.first_frame >= frames)
            throw usage_error(name + " starts at " + frame_text(f.first_frame) +
                              ", but the clip has " + std::to_string(frames) + " frames");
        for (unsigned d = 0; d < 4; ++d)
            if ((f.dif_channels >> d & 1) && d >= format.dif_channels)
                throw usage_error(name + " names DIF channel " + std::to_string(d) +
                                  ", but the frames have DIF channels 0 to " +
                                  std::to_string(format.dif_channels - 1));
        const uint64_t last = std::min<uint64_t>(f.last_frame, frames - 1);
        size_t found = t.hits.size();
        for (uint64_t p = f.first_frame; p <= last; ++p) {
            const period_plan &pp = t.periods[p];
            const auto &map = t.slot_maps[pp.segment];
            for (unsigned d = 0; d < format.dif_channels; ++d) {
                const uint64_t frame = pp.first_frame;
                const bool audio = pp.audio && dif_channel_has_audio(map, d);
                // Without named DIF channels, periods and channels that carry no audio are passed
                // over silently. A named channel without audio is an error, except for tf1, which
                // can be written there too.
                const bool chosen = f.dif_channels ? (f.dif_channels >> d & 1) != 0 : audio;
                if (!chosen) continue;
                if (!audio && f.kind != fault_kind::tf1)
                    throw usage_error(name + " names DIF channel " + std::to_string(d) + " of " +
                                      frame_text(frame) + ", which carries no audio there");
                // Checked at every hit because the count varies from frame to frame: a fixed claim
                // of 1602 can suit a locked frame of 1600 samples but not the next one, which may
                // carry 1602 itself.
                if (f.kind == fault_kind::af_size) {
                    const audio_mode &m = plan.segments[pp.segment].mode;
                    const std::string why = af_size_claim_problem(
                        format, m, pp.samples, af_size_claim(f, format, m, pp.samples));
                    if (!why.empty())
                        throw usage_error(name + " at " + frame_text(frame) + ": " + why);
                }
                t.hits.push_back({fi, p, d});
            }
        }
        if (t.hits.size() == found)
            throw usage_error(name + " hits no DIF channel that carries audio");
    }
    // Hits were added fault by fault, but the renderer needs those of one period side by side. The
    // stable sort keeps the plan's fault order within a period, which is the order they are
    // applied in.
    std::stable_sort(t.hits.begin(), t.hits.end(),
                     [](const fault_hit &a, const fault_hit &b) { return a.period < b.period; });
    return t;
}

}  // namespace dvtool
