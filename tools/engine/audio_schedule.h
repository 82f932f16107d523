// How many audio samples (per channel) each audio period of a DV stream
// carries. An audio period is one frame, except for 720-line SMPTE 370M
// streams, where it is two video frames (DIF channels 0 to 3).
//
// Locked audio follows the fixed counts of DV (dv/dv_geometry.h): at 525/60
// the five-period sequence of 48 kHz and the fifteen-period sequence of
// 32 kHz (the short periods lie where the running total would otherwise run
// ahead of the ideal), at 625/50 the same count every period.
//
// Unlocked audio and 44.1 kHz audio (always unlocked) are spread by exact
// rational accumulation: the running total after period k is the ideal
// count k * rate / period_rate rounded down, so the stream never drifts.
#pragma once

#include <cstdint>

namespace dvtool {

struct audio_schedule {
    uint32_t rate = 48000;  // 32000, 44100 or 48000
    bool pal = false;       // 625/50 (25 periods/s) instead of 525/60 (30000/1001)
    bool unlocked = false;  // ignored at 44.1 kHz, which is always unlocked
};

// Samples per channel carried by period k (k counts from 0).
uint32_t samples_in_period(const audio_schedule &s, uint64_t k);

// Samples per channel carried by periods 0 to k-1 together.
uint64_t samples_before_period(const audio_schedule &s, uint64_t k);

}  // namespace dvtool
