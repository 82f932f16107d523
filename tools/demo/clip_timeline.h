// The clip plan laid out period by period: which segment each audio period
// belongs to, how many samples per channel it carries, where its samples
// lie in the signal, and which faults hit which of its DIF channels.
//
// An audio period is one frame: the DIF channel blocks from DIF channel 0
// to the next DIF channel 0, as readers cut the file (a 720-line frame
// holds two pictures, DIF channels 0 and 1, then 2 and 3).
//
// Samples run on from period to period within a run: a run starts at frame
// 0, after a video-only stretch, and wherever the rate, the lock mode or the
// drift changes, as a new recording in another mode restarts its audio
// sequence (a 525/60 locked clip's 1600/1602 sequence begins anew with
// 1600). A record start in the same mode only marks the frame, so that a
// locked sequence stays whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/clip_plan.h"

namespace dvtool {

struct period_plan {
    uint64_t first_frame = 0;
    unsigned segment = 0;   // index into clip_plan::segments
    bool audio = true;      // false: a video-only period
    uint32_t samples = 0;   // per channel
    uint64_t position = 0;  // of its first sample within the run
    unsigned run = 0;       // index into clip_timeline::runs
    bool rec_start = false;
};

struct run_plan {
    uint64_t first_period = 0, periods = 0;
    uint64_t samples = 0;  // per channel, over the run
};

// One fault on one DIF channel of one period.
struct fault_hit {
    unsigned fault = 0;  // index into clip_plan::faults
    uint64_t period = 0;
    unsigned dif_channel = 0;
};

struct clip_timeline {
    format_rules format;
    uint64_t frames = 0;
    std::vector<period_plan> periods;
    std::vector<run_plan> runs;
    std::vector<fault_hit> hits;  // in period order
    // Per segment: the channel count and slot map the library writes.
    std::vector<uint32_t> channels;
    std::vector<std::array<std::array<int32_t, 4>, 4>> slot_maps;
};

// Lays the plan out over `frames` video frames. Throws usage_error with one
// sentence for a mode the format does not carry, a segment or fault outside
// the clip, a fault on a DIF channel without audio, and the like.
clip_timeline build_timeline(const clip_plan &plan, const format_rules &format, uint64_t frames);

// Per-channel samples of period k of a run of mode m.
uint32_t run_samples_in_period(const format_rules &f, const audio_mode &m, uint64_t k);
uint64_t run_samples_before_period(const format_rules &f, const audio_mode &m, uint64_t k);

// Whether DIF channel d of a period's slot map carries audio.
bool dif_channel_has_audio(const std::array<std::array<int32_t, 4>, 4> &map, unsigned d);

// The per-channel count an af_size fault makes the source packs claim for
// a period of n samples: the fault's own, else one no reader can take for
// the truth: the other count of the 525/60 locked sequence (1600 for 1602,
// 1066 for 1068 and back), one above a locked 625/50 count, or one above the
// unlocked maximum.
uint32_t af_size_claim(const fault_spec &fault, const format_rules &f, const audio_mode &m,
                       uint32_t n);
// Empty when AF_SIZE can carry the claim and a reader can tell it is
// wrong; else why not.
std::string af_size_claim_problem(const format_rules &f, const audio_mode &m, uint32_t n,
                                  uint32_t claim);

}  // namespace dvtool
